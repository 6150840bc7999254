// Copying a variant's link: through the backend's clipboard first, then the page's own clipboard when
// the backend could not write. Resolves only once one of them holds the text.
import * as ecommerce from '@/bridge/ecommerce';
import { writePageClipboard } from '@/shell/clipboard';

export async function copyLink(text: string): Promise<void> {
    try {
        await ecommerce.CopyText(text);
        return;
    } catch {
        // The page may still reach a clipboard the backend could not.
    }
    await writePageClipboard(text);
}
