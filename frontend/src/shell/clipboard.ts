// Putting text on the clipboard: through the desktop shell, and when that is refused through the
// page's own clipboard. The caller learns of a failure only when neither took the text.
import * as runtime from '@/bridge/runtime';
import { errorMessage } from '@/shell/toast';

/** The page's clipboard; rejects where the page has none. */
export async function writePageClipboard(text: string): Promise<void> {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') throw new Error('clipboard unavailable');
    await clipboard.writeText(text);
}

/**
 * Runs `primary` (a copy by the backend or the shell); when it fails, writes `text` to the page's
 * clipboard instead. Rejects with the first failure's text when both fail.
 */
export async function copyWithFallback(text: string, primary: () => Promise<unknown>): Promise<void> {
    try {
        await primary();
    } catch (first) {
        try {
            await writePageClipboard(text);
        } catch (second) {
            throw new Error(errorMessage(first) || errorMessage(second));
        }
    }
}

/** Copies a text the view built itself. */
export function copyText(text: string): Promise<void> {
    return copyWithFallback(text, () => runtime.ClipboardSetText(text));
}
