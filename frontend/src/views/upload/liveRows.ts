// The rows of a list read again and again while a queue runs (a few times a second, 200 rows each).
// Handing the table a new array of new objects each time redraws every cell of every row; here a task
// keeps one row object for as long as it is listed, and a read only writes the fields that changed into
// the task's reactive state. A row reads its fields from that state, so exactly the cells showing a
// changed field are drawn again. The row itself is marked raw: the table's deep watch of its data does
// not walk into it (a walk that would track every field and rebuild the whole body on any change).
import { markRaw, shallowReactive } from 'vue';

type Row = { id: number } & object;

interface Entry<T extends Row> {
    state: T;
    row: T;
    shape: string;
}

/** A row whose every field reads from `state`, with the fields `state` has now. */
function rowOf<T extends Row>(state: T): T {
    const row = {} as T;
    for (const key of Object.keys(state))
        Object.defineProperty(row, key, { enumerable: true, get: () => state[key as keyof T] });
    return markRaw(row);
}

export class LiveRows<T extends Row> {
    private entries = new Map<number, Entry<T>>();
    private shown: T[] = [];

    /** `identity`: the fields whose change makes a task another row (a new object, so a new array). */
    constructor(private readonly identity: readonly (keyof T & string)[] = []) {}

    /**
     * Takes a fresh read of the list; answers the rows to show: the previous array itself when the same
     * tasks stand in the same order (their changed fields are written in), else a new array that keeps
     * the row object of every task listed before.
     */
    update(fresh: readonly T[]): T[] {
        const listed = new Set<number>();
        const rows = fresh.map((item) => {
            listed.add(item.id);
            return this.rowFor(item);
        });
        for (const id of this.entries.keys()) if (!listed.has(id)) this.entries.delete(id);
        const same = rows.length === this.shown.length && rows.every((row, i) => row === this.shown[i]);
        if (!same) this.shown = rows;
        return this.shown;
    }

    /** The field names, and the values of the identity fields: a row keeps its shape for its life. */
    private shapeOf(item: T): string {
        return JSON.stringify([Object.keys(item), this.identity.map((key) => item[key])]);
    }

    private rowFor(item: T): T {
        const shape = this.shapeOf(item);
        const entry = this.entries.get(item.id);
        if (entry && entry.shape === shape) {
            Object.assign(entry.state, item);
            return entry.row;
        }
        const state = shallowReactive({ ...item }) as T;
        const created = { state, row: rowOf(state), shape };
        this.entries.set(item.id, created);
        return created.row;
    }
}
