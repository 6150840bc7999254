// The view's context menu: where it stands and what it belongs to. The menu asks to be closed itself
// (Escape, scrolling, a press outside it); a click in the view closes it too.
import { reactive } from 'vue';
import type { FileItem } from '@/bridge/types';
import { pointerOf } from '@/components/contextMenu';
import type { TreeFolder } from './tree';

export function useContextMenu() {
    const menu = reactive({ visible: false, x: 0, y: 0, kind: 'file' as 'file' | 'folder', row: null as FileItem | null, folder: null as TreeFolder | null });

    function place(event: MouseEvent | KeyboardEvent): void {
        Object.assign(menu, pointerOf(event));
        menu.visible = true;
    }

    function openFile(event: MouseEvent | KeyboardEvent, row: FileItem): void {
        Object.assign(menu, { kind: 'file', row, folder: null });
        place(event);
    }

    function openFolder(event: MouseEvent | KeyboardEvent, folder: TreeFolder): void {
        Object.assign(menu, { kind: 'folder', row: null, folder });
        place(event);
    }

    function close(): void {
        menu.visible = false;
    }

    return { menu, openFile, openFolder, close };
}
