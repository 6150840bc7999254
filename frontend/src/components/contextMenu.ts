// The page's own right-click menus: what an entry holds, where a press opens a menu, and how a menu
// is kept inside the window.

export interface ContextMenuEntry<A extends string = string> {
    action: A;
    /** Catalogue key of the label. */
    label: string;
    disabled?: boolean;
    /** A line above the entry. */
    divided?: boolean;
    danger?: boolean;
}

export interface Point {
    x: number;
    y: number;
}

export interface Size {
    width: number;
    height: number;
}

const MARGIN = 8;

/**
 * Where a menu opened by `event` stands: at the pointer, or below the element when the menu was asked
 * for from the keyboard (the menu key, Shift+F10) or by a press without a pointer. Read while the event
 * is handled (its currentTarget is gone afterwards).
 */
export function pointerOf(event: MouseEvent | KeyboardEvent): Point {
    const keyboard = !('clientX' in event) || (event.clientX === 0 && event.clientY === 0);
    if (keyboard) {
        const el = 'clientX' in event ? event.currentTarget : event.target;
        if (el instanceof Element) {
            const box = el.getBoundingClientRect();
            return { x: box.left, y: box.bottom };
        }
    }
    return 'clientX' in event ? { x: event.clientX, y: event.clientY } : { x: 0, y: 0 };
}

/** Whether a key press asks for the context menu: the menu key, or Shift+F10. */
export function isMenuKey(event: KeyboardEvent): boolean {
    return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
}

/** The corner of a `menu` opened at `at`: kept inside the `window` with a margin of 8 pixels, the top left winning. */
export function clampMenu(at: Point, menu: Size, window: Size): Point {
    let { x, y } = at;
    if (x + menu.width > window.width - MARGIN) x = window.width - menu.width - MARGIN;
    if (y + menu.height > window.height - MARGIN) y = window.height - menu.height - MARGIN;
    return { x: Math.max(MARGIN, x), y: Math.max(MARGIN, y) };
}
