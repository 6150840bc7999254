// Thumbnails of local files only. A pasted address is never loaded by the page: that would send
// requests to whatever host the pasted HTML names, the user's own machine and network included.
import { reactive } from 'vue';

export interface ThumbCache {
    /** Asks for the thumbnail of a local file once; later requests for the same path do nothing. */
    request(path: string): void;
    /** The data: address of the thumbnail, or "" while none is known. */
    get(path: string): string;
}

const DATA_IMAGE = /^data:image\//i;

export function createThumbCache(load: (path: string) => Promise<string | null | undefined>): ThumbCache {
    const known = reactive(new Map<string, string>());
    const asked = new Set<string>();
    return {
        request(path) {
            if (path === '' || asked.has(path)) return;
            asked.add(path);
            load(path)
                .then((url) => {
                    if (typeof url === 'string' && DATA_IMAGE.test(url)) known.set(path, url);
                })
                .catch(() => undefined);
        },
        get: (path) => known.get(path) ?? '',
    };
}
