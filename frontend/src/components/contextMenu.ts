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
 * Where a menu opened by `event` stands: at the pointer, or below the pressed element when the press
 * came from the keyboard and has no pointer. Read while the event is handled (its currentTarget is
 * gone afterwards).
 */
export function pointerOf(event: MouseEvent): Point {
    if (event.clientX === 0 && event.clientY === 0 && event.currentTarget instanceof Element) {
        const box = event.currentTarget.getBoundingClientRect();
        return { x: box.left, y: box.bottom };
    }
    return { x: event.clientX, y: event.clientY };
}

/** The corner of a `menu` opened at `at`: kept inside the `window` with a margin of 8 pixels, the top left winning. */
export function clampMenu(at: Point, menu: Size, window: Size): Point {
    let { x, y } = at;
    if (x + menu.width > window.width - MARGIN) x = window.width - menu.width - MARGIN;
    if (y + menu.height > window.height - MARGIN) y = window.height - menu.height - MARGIN;
    return { x: Math.max(MARGIN, x), y: Math.max(MARGIN, y) };
}
