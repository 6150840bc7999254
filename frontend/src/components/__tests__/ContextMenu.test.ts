import { afterEach, describe, expect, it } from 'vitest';
import ContextMenu from '@/components/ContextMenu.vue';
import { clampMenu, pointerOf, type ContextMenuEntry } from '@/components/contextMenu';
import { mountWithPlugins } from '@/testing/mountApp';

const FILES = { width: 180, height: 240 };
const VARIANTS = { width: 200, height: 280 };

describe('context menu placement', () => {
    it.each([
        // 50 px from the right edge of a 1000 px window: pulled in to 1000 - 188.
        [FILES, 950, 100, 1000, 800, { x: 812, y: 100 }],
        [FILES, 100, 700, 1000, 800, { x: 100, y: 552 }],
        [FILES, 995, 795, 1000, 800, { x: 812, y: 552 }],
        [FILES, 2, 3, 1000, 800, { x: 8, y: 8 }],
        // A window smaller than the menu: the top-left margin wins.
        [FILES, 50, 50, 150, 200, { x: 8, y: 8 }],
        [FILES, 812, 552, 1000, 800, { x: 812, y: 552 }],
        [VARIANTS, 100, 100, 1200, 700, { x: 100, y: 100 }],
        [VARIANTS, 1100, 600, 1200, 700, { x: 992, y: 412 }],
        [VARIANTS, 2, 3, 1200, 700, { x: 8, y: 8 }],
        [VARIANTS, 300, 100, 150, 200, { x: 8, y: 8 }],
    ])('a %o menu pressed at (%i, %i) in %ix%i opens at %o', (menu, x, y, width, height, want) => {
        expect(clampMenu({ x, y }, menu, { width, height })).toEqual(want);
    });

    it('stands below a button pressed from the keyboard, which has no pointer', () => {
        const button = document.createElement('button');
        button.getBoundingClientRect = () => ({ left: 40, bottom: 70 }) as DOMRect;
        let at = { x: -1, y: -1 };
        button.addEventListener('click', (event) => (at = pointerOf(event)));
        button.dispatchEvent(new MouseEvent('click'));
        expect(at).toEqual({ x: 40, y: 70 });
        button.dispatchEvent(new MouseEvent('click', { clientX: 5, clientY: 6 }));
        expect(at).toEqual({ x: 5, y: 6 });
    });
});

describe('ContextMenu', () => {
    const entries: ContextMenuEntry[] = [
        { action: 'open', label: 'common.actions.confirm' },
        { action: 'off', label: 'common.actions.cancel', disabled: true },
        { action: 'drop', label: 'common.actions.delete', divided: true, danger: true },
    ];
    let closes = 0;
    const mountMenu = () =>
        mountWithPlugins(ContextMenu, {
            attachTo: document.body,
            props: { x: 20, y: 30, entries, itemAttrs: (e: ContextMenuEntry) => ({ 'data-action': e.action }), onClose: () => closes++ },
            attrs: { 'data-test': 'menu' },
        });
    const item = (action: string) => document.querySelector<HTMLElement>(`[data-test="menu"] [data-action="${action}"]`)!;

    afterEach(() => {
        document.body.innerHTML = '';
        closes = 0;
    });

    it('reports the entries chosen, never a disabled one, and draws the separator and danger marks', () => {
        const w = mountMenu();
        item('off').click();
        item('open').click();
        item('drop').click();
        expect(w.emitted('choose')).toEqual([['open'], ['drop']]);
        expect(item('off').getAttribute('aria-disabled')).toBe('true');
        expect(item('drop').classList).toContain('is-danger');
        expect(document.querySelectorAll('[data-test="menu"] [role="separator"]')).toHaveLength(1);
        w.unmount();
    });

    it('asks to close on Escape, scrolling and a press outside, not on a press inside', () => {
        const w = mountMenu();
        item('open').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        expect(closes).toBe(0);
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        document.body.dispatchEvent(new Event('scroll'));
        document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        expect(closes).toBe(3);
        w.unmount();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        expect(closes).toBe(3);
    });
});
