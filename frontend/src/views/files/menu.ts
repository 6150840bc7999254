// The entries of a file's menu and of a folder's.
import type { FileItem } from '@/bridge/types';
import type { ContextMenuEntry } from '@/components/contextMenu';
import { isEdgeCandidate, isImageRow, thumbsReady } from './rows';

export type RowAction =
    | 'detail'
    | 'links'
    | 'markdown'
    | 'variant'
    | 'materialize'
    | 'materializeForce'
    | 'move'
    | 'toggleThumbs'
    | 'rename'
    | 'delete';

export type FolderAction = 'openFolder' | 'renameFolder';

export type MenuEntry<A extends string = RowAction> = ContextMenuEntry<A>;

/** The entries of a file's menu, in their order; the same in the more menu and the context menu. */
export function rowMenu(row: FileItem, showThumbs: boolean): MenuEntry[] {
    const candidate = isEdgeCandidate(row);
    const entries: (MenuEntry | false)[] = [
        { action: 'detail', label: 'files.actions.viewDetail' },
        { action: 'links', label: 'files.actions.getLinks' },
        { action: 'markdown', label: 'files.actions.copyMarkdown' },
        isImageRow(row) && { action: 'variant', label: 'files.actions.ecommerceVariant' },
        candidate && !thumbsReady(row) && { action: 'materialize', label: 'files.actions.materialize' },
        candidate && { action: 'materializeForce', label: 'files.actions.materializeForce' },
        { action: 'move', label: 'files.actions.move' },
        { action: 'toggleThumbs', label: showThumbs ? 'files.thumbnails.hide' : 'files.thumbnails.show' },
        { action: 'rename', label: 'files.actions.rename' },
        { action: 'delete', label: 'common.actions.delete', divided: true, danger: true },
    ];
    return entries.filter((e): e is MenuEntry => e !== false);
}

/** A tree folder's menu: open it, and rename it unless it is the root. */
export function folderMenu(folderId: number): MenuEntry<FolderAction>[] {
    const entries: MenuEntry<FolderAction>[] = [{ action: 'openFolder', label: 'files.actions.openFolder' }];
    if (folderId !== 0) entries.push({ action: 'renameFolder', label: 'files.actions.renameFolder' });
    return entries;
}
