// Opening addresses that came from data (the site, the clipboard, pasted text) in the browser.
import * as runtime from '@/bridge/runtime';

/** Only plain web addresses may leave the app; anything else (javascript:, file:, data:) is refused. */
export function isWebAddress(url: string | null | undefined): boolean {
    const text = (url ?? '').trim();
    if (text === '') return false;
    try {
        const parsed = new URL(text);
        return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.host !== '';
    } catch {
        return false;
    }
}

/** Opens the address in the user's browser; resolves false when it was refused or could not open. */
export async function openExternal(url: string | null | undefined): Promise<boolean> {
    if (!isWebAddress(url)) return false;
    try {
        await runtime.BrowserOpenURL((url ?? '').trim());
        return true;
    } catch {
        return false;
    }
}
