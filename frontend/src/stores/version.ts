// The client's version, read once from the backend.
import { ref } from 'vue';
import * as app from '@/bridge/app';

/** Shown until the backend answers. */
export const version = ref('2.1');

let loading: Promise<string> | null = null;

export function loadVersion(): Promise<string> {
    loading ??= app
        .GetVersion()
        .then((v) => {
            if (typeof v === 'string' && v.trim() !== '') version.value = v.trim();
            return version.value;
        })
        .catch(() => {
            loading = null;
            return version.value;
        });
    return loading;
}
