import { describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { ElTable, ElTableColumn } from 'element-plus';
import { defineComponent, h, nextTick, shallowRef } from 'vue';
import { LiveRows } from '@/views/upload/liveRows';

interface Task {
    id: number;
    status: string;
    progress: number;
    link?: string;
}

const queued = (id: number): Task => ({ id, status: 'queued', progress: 0 });

describe('LiveRows', () => {
    it('keeps the array and every row object while the same tasks stand in the same order', () => {
        const live = new LiveRows<Task>();
        const first = live.update([queued(2), queued(1)]);
        const again = live.update([{ id: 2, status: 'uploading', progress: 40 }, queued(1)]);
        expect(again).toBe(first);
        expect(again[0]).toMatchObject({ id: 2, status: 'uploading', progress: 40 });

        const reordered = live.update([queued(3), { id: 2, status: 'done', progress: 100 }]);
        expect(reordered).not.toBe(first);
        expect(reordered[1]).toBe(first[0]);
        expect(reordered.map((row) => ({ ...row }))).toEqual([queued(3), { id: 2, status: 'done', progress: 100 }]);
        // A task that left and came back starts afresh, as does one whose record gained a field.
        const back = live.update([queued(1), { ...queued(3), link: 'https://x/3' }]);
        expect(back[0]).not.toBe(first[1]);
        expect(back[1]).not.toBe(reordered[0]);
        expect(back[1].link).toBe('https://x/3');
    });

    it('makes a task another row when one of its identity fields changes', () => {
        const live = new LiveRows<Task>(['link']);
        const first = live.update([{ ...queued(1), link: '' }, queued(2)]);
        const progressed = live.update([{ id: 1, status: 'uploading', progress: 50, link: '' }, queued(2)]);
        expect(progressed).toBe(first);
        const relinked = live.update([{ id: 1, status: 'uploading', progress: 50, link: '/tmp/a.png' }, queued(2)]);
        expect(relinked).not.toBe(first);
        expect(relinked[0]).not.toBe(first[0]);
        expect(relinked[0].link).toBe('/tmp/a.png');
        expect(relinked[1]).toBe(first[1]);
    });

    it('shows the last read of every task and redraws only the cells that changed', async () => {
        const drawn = new Map<number, number>();
        // The cell as the task list draws it: straight from the row, inside the table's own cell.
        const cell = ({ row }: { row: Task }) => {
            drawn.set(row.id, (drawn.get(row.id) ?? 0) + 1);
            return h('span', { 'data-id': row.id }, `${row.status} ${row.progress}`);
        };
        const live = new LiveRows<Task>();
        const rows = shallowRef(live.update([queued(1), queued(2), queued(3)]));
        const Table = defineComponent(() => () =>
            h('div', [
                h(ElTable, { data: rows.value, rowKey: 'id' }, () =>
                    h(ElTableColumn, { label: 'x' }, { default: cell }),
                ),
            ]),
        );
        const wrapper = mount(Table);
        await flushPromises();
        await nextTick();
        const text = (id: number) => wrapper.find(`[data-id="${id}"]`).text();
        expect(text(2)).toBe('queued 0');
        const before = new Map(drawn);

        // Reads in a burst: only the last one's fields show, the status change among them included.
        rows.value = live.update([queued(1), { id: 2, status: 'uploading', progress: 30 }, queued(3)]);
        rows.value = live.update([queued(1), { id: 2, status: 'done', progress: 100 }, queued(3)]);
        await nextTick();
        expect(text(2)).toBe('done 100');
        expect(drawn.get(2)).toBe((before.get(2) ?? 0) + 1);
        expect(drawn.get(1)).toBe(before.get(1));
        expect(drawn.get(3)).toBe(before.get(3));

        rows.value = live.update([queued(4), queued(1), { id: 2, status: 'done', progress: 100 }, queued(3)]);
        await nextTick();
        expect(text(4)).toBe('queued 0');
        expect(text(2)).toBe('done 100');
        wrapper.unmount();
    });
});
