// The view's context menu: where it stands, what it belongs to, and what closes it (a click in the
// view, Escape, scrolling anywhere, a press outside it).
import { onBeforeUnmount, onMounted, reactive, ref } from 'vue';
import type { FileItem } from '@/bridge/types';
import { clampMenu } from './menu';
import type { TreeFolder } from './tree';

export interface MenuHost {
    contains(target: EventTarget | null): boolean;
}

export function useContextMenu() {
    const menu = reactive({ visible: false, x: 0, y: 0, kind: 'file' as 'file' | 'folder', row: null as FileItem | null, folder: null as TreeFolder | null });
    const host = ref<MenuHost | null>(null);

    function place(event: MouseEvent): void {
        let { clientX: x, clientY: y } = event;
        // A more button pressed from the keyboard has no pointer: stand below the button.
        if (x === 0 && y === 0 && event.currentTarget instanceof Element) {
            const box = event.currentTarget.getBoundingClientRect();
            x = box.left;
            y = box.bottom;
        }
        const at = clampMenu(x, y, window.innerWidth, window.innerHeight);
        menu.x = at.x;
        menu.y = at.y;
        menu.visible = true;
    }

    function openFile(event: MouseEvent, row: FileItem): void {
        Object.assign(menu, { kind: 'file', row, folder: null });
        place(event);
    }

    function openFolder(event: MouseEvent, folder: TreeFolder): void {
        Object.assign(menu, { kind: 'folder', row: null, folder });
        place(event);
    }

    function close(): void {
        menu.visible = false;
    }

    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close();
    const onPress = (event: MouseEvent) => {
        if (menu.visible && !host.value?.contains(event.target)) close();
    };

    onMounted(() => {
        window.addEventListener('scroll', close, true);
        window.addEventListener('keydown', onKey, true);
        window.addEventListener('mousedown', onPress, true);
    });
    onBeforeUnmount(() => {
        window.removeEventListener('scroll', close, true);
        window.removeEventListener('keydown', onKey, true);
        window.removeEventListener('mousedown', onPress, true);
    });

    return { menu, host, openFile, openFolder, close };
}
