import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, ref } from 'vue';
import FileTable from '@/views/files/FileTable.vue';
import type { FileItem } from '@/bridge/types';
import { FALLBACK_PAGE_ROWS, useTableKeys } from '@/composables/useTableKeys';
import { mountWithPlugins, tearDownView } from '@/testing/mountApp';

const ROWS = 25;

// Every row: a check box, the main link, a button and a disabled one; row 4 also a text field.
const Table = defineComponent({
    props: { count: { type: Number, default: ROWS } },
    emits: ['main', 'row', 'check', 'rowMenu'],
    setup(props, { emit }) {
        const root = ref<HTMLElement | null>(null);
        useTableKeys(root, { primary: '[data-c="main"]', menu: (index) => emit('rowMenu', index) });
        const cell = (child: ReturnType<typeof h>) => h('td', child);
        return () =>
            h('table', { ref: root }, [
                h('thead', h('tr', [h('th', h('input', { type: 'checkbox', 'data-id': 'all' })), h('th', 'name')])),
                h(
                    'tbody',
                    Array.from({ length: props.count }, (_, i) =>
                        h('tr', { key: i, 'data-id': `r${i}`, onClick: () => emit('row', i) }, [
                            cell(h('input', { type: 'checkbox', 'data-id': `r${i}.box`, onChange: () => emit('check', i) })),
                            cell(h('a', { href: '#', 'data-c': 'main', 'data-id': `r${i}.main`, onClick: (e: Event) => (e.preventDefault(), emit('main', i)) }, 'name')),
                            cell(h('button', { 'data-id': `r${i}.more` }, 'more')),
                            cell(h('button', { disabled: true, 'data-id': `r${i}.off` }, 'off')),
                            ...(i === 4 ? [cell(h('input', { type: 'text', 'data-id': `r${i}.field` }))] : []),
                        ]),
                    ),
                ),
            ]);
    },
});

function at(id: string): HTMLElement {
    const el = document.querySelector<HTMLElement>(`[data-id="${id}"]`);
    if (!el) throw new Error(`no ${id}`);
    return el;
}
// Lets the table's observer see what the last render drew.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const focused = () => (document.activeElement as HTMLElement | null)?.dataset.id ?? '';

function press(key: string, extra: KeyboardEventInit = {}): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
    document.activeElement?.dispatchEvent(event);
    return event;
}

afterEach(tearDownView);

describe('useTableKeys', () => {
    it('makes the body one Tab stop: the first row, every control inside it out of the Tab order', async () => {
        mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        const stops = Array.from(document.querySelectorAll<HTMLElement>('[tabindex="0"]')).map((el) => el.dataset.id);
        expect(stops).toEqual(['r0']);
        expect(at('r3.box').tabIndex).toBe(-1);
        expect(at('r3.main').getAttribute('tabindex')).toBe('-1');
        expect(at('all').hasAttribute('tabindex')).toBe(false);
    });

    it.each([
        // [focus at, keys, focused after]
        ['r0', ['ArrowDown'], 'r1'],
        ['r0', ['ArrowDown', 'ArrowDown', 'ArrowUp'], 'r1'],
        ['r0', ['ArrowUp'], 'r0'],
        ['r24', ['ArrowDown'], 'r24'],
        ['r7', ['Home'], 'r0'],
        ['r7', ['End'], 'r24'],
        ['r0', ['PageDown'], `r${FALLBACK_PAGE_ROWS}`],
        ['r20', ['PageDown'], 'r24'],
        ['r12', ['PageUp'], `r${12 - FALLBACK_PAGE_ROWS}`],
        ['r3', ['PageUp'], 'r0'],
        // Into the row's controls and along them, the disabled one left out.
        ['r2', ['ArrowRight'], 'r2.box'],
        ['r2', ['ArrowRight', 'ArrowRight', 'ArrowRight'], 'r2.more'],
        ['r2', ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight'], 'r2.more'],
        ['r2', ['ArrowRight', 'ArrowLeft'], 'r2'],
        ['r2', ['ArrowLeft'], 'r2'],
        ['r2.more', ['ArrowLeft'], 'r2.main'],
        ['r2.box', ['End'], 'r2.more'],
        ['r2.more', ['Home'], 'r2.box'],
        // Up and Down from a control keep the column.
        ['r2.main', ['ArrowDown'], 'r3.main'],
        ['r2.more', ['ArrowUp', 'ArrowUp'], 'r0.more'],
        ['r2.more', ['Control+End'], 'r24'],
        ['r9.main', ['Control+Home'], 'r0'],
        // Keys held with Shift, and a field's own keys, are left alone.
        ['r5', ['Shift+ArrowDown'], 'r5'],
        ['r4.field', ['ArrowUp', 'Home', 'ArrowLeft'], 'r4.field'],
    ])('from %s, %o focuses %s', async (start, keys, want) => {
        mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        at(start).focus();
        for (const key of keys) {
            const [mod, name] = key.includes('+') ? key.split('+') : ['', key];
            press(name, { ctrlKey: mod === 'Control', shiftKey: mod === 'Shift' });
        }
        expect(focused()).toBe(want);
    });

    it('moves the Tab stop to the row worked in, and hands the focus on when that row goes away', async () => {
        const wrapper = mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        at('r0').focus();
        press('End');
        expect(at('r24').getAttribute('tabindex')).toBe('0');
        expect(at('r0').getAttribute('tabindex')).toBe('-1');
        at('r6.more').focus(); // a click on a row's control
        expect(at('r6').getAttribute('tabindex')).toBe('0');
        expect(at('r24').getAttribute('tabindex')).toBe('-1');

        at('r24').focus();
        await wrapper.setProps({ count: 20 });
        await settle();
        expect(focused()).toBe('r19');
        expect(Array.from(document.querySelectorAll<HTMLElement>('[tabindex="0"]')).map((el) => el.dataset.id)).toEqual(['r19']);
    });

    it('takes in the rows drawn later', async () => {
        const wrapper = mountWithPlugins(Table, { attachTo: document.body, props: { count: 2 } });
        await nextTick();
        await wrapper.setProps({ count: 4 });
        await settle();
        expect(at('r3').getAttribute('tabindex')).toBe('-1');
        expect(at('r3.more').getAttribute('tabindex')).toBe('-1');
        at('r1').focus();
        press('End');
        expect(focused()).toBe('r3');
    });

    it.each([
        ['Enter', 'main', 2],
        [' ', 'check', 2],
    ])('%o on a row acts on it (%s)', async (key, what, row) => {
        const wrapper = mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        at(`r${row}`).focus();
        const event = press(key);
        expect(event.defaultPrevented).toBe(true);
        expect(wrapper.emitted(what)).toEqual([[row]]);
        if (key === ' ') expect((at(`r${row}.box`) as HTMLInputElement).checked).toBe(true);
        expect(focused()).toBe(`r${row}`);
    });

    it.each([
        ['r3', 'F10', true],
        ['r3.more', 'F10', true],
        ['r3', 'ContextMenu', false],
        ['r3.box', 'ContextMenu', false],
    ])('on %s, %s (Shift: %o) asks for the row menu', async (start, key, shiftKey) => {
        const wrapper = mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        at(start).focus();
        expect(press(key, { shiftKey }).defaultPrevented).toBe(true);
        expect(wrapper.emitted('rowMenu')).toEqual([[3]]);
        expect(focused()).toBe(start);
    });

    it('leaves Enter on a control to the control', async () => {
        const wrapper = mountWithPlugins(Table, { attachTo: document.body });
        await nextTick();
        at('r1.more').focus();
        expect(press('Enter').defaultPrevented).toBe(false);
        expect(wrapper.emitted('main')).toBeUndefined();
    });
});

describe('the files table', () => {
    const file = (id: number, name: string): FileItem => ({ file_id: `f${id}`, file_name_all: name, file_size_bytes: 10 });

    it('is one Tab stop; Enter opens the file, Space selects it, Shift+F10 still opens its menu', async () => {
        const rows = [file(1, 'a.png'), file(2, 'b.png'), file(3, 'c.png')];
        const wrapper = mountWithPlugins(FileTable, {
            attachTo: document.body,
            props: { rows, selected: [], focusedId: '', showThumbs: false, broken: new Set<string>() },
        });
        await settle();
        const root = wrapper.element as HTMLElement;
        const body = Array.from(root.querySelectorAll<HTMLElement>('tbody > tr'));
        expect(body).toHaveLength(3);
        expect(body.map((tr) => tr.getAttribute('tabindex'))).toEqual(['0', '-1', '-1']);
        expect(root.querySelectorAll('tbody [tabindex="0"]')).toHaveLength(1);

        body[0].focus();
        press('ArrowDown');
        expect(document.activeElement).toBe(body[1]);
        press('Enter');
        expect(wrapper.emitted('detail')).toEqual([[rows[1]]]);
        press(' ');
        await nextTick();
        expect(wrapper.emitted('update:selected')?.at(-1)).toEqual([[rows[1]]]);
        press('F10', { shiftKey: true });
        expect(wrapper.emitted('menu')?.[0]?.[1]).toEqual(rows[1]);
    });
});
