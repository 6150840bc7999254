// Whether rows show thumbnails: the one choice of the view kept between visits, in local storage.
export const SHOW_THUMBS_KEY = 'korvex_files_show_thumbs';

/** On only when the stored value is "1"; anything else, nothing, or a storage that throws reads as off. */
export function readShowThumbs(): boolean {
    try {
        return window.localStorage.getItem(SHOW_THUMBS_KEY) === '1';
    } catch {
        return false;
    }
}

/** Best effort: a storage that refuses the write leaves the choice for this visit only. */
export function writeShowThumbs(on: boolean): void {
    try {
        window.localStorage.setItem(SHOW_THUMBS_KEY, on ? '1' : '0');
    } catch {
        // Private mode or a full storage: nothing to do.
    }
}
