// A long list of rows of one height draws only the rows around what its scroll container shows,
// with the height of the others kept above and below them, so that showing the list again,
// scrolling it or redrawing it after a change costs a screenful of rows instead of all of them. The
// height is learnt from the rows drawn; where nothing has a size (no layout), every row is drawn.
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, shallowRef, watch, type Ref } from 'vue';

/** Rows are drawn in steps of this many: a striped table keeps its stripes on the same rows. */
export const ROW_STEP = 4;
/** Rows drawn beyond each edge of the visible ones. */
export const OVERSCAN = 4;
/** Rows drawn before anything could be measured. */
export const INITIAL_ROWS = 3 * ROW_STEP;

export interface Span {
    start: number;
    end: number;
}

/**
 * The rows to draw, [start, end), for rows of these heights seen from `top` to `bottom` (in the
 * list's own coordinates: 0 is the top of its first row): those touched, widened by OVERSCAN and
 * rounded out to steps of ROW_STEP. A list wholly above or below the view draws its nearest rows.
 */
export function spanOf(heights: readonly number[], top: number, bottom: number): Span {
    let first = heights.length;
    let last = 0;
    let y = 0;
    heights.forEach((height, i) => {
        if (first === heights.length && y + height > top) first = i;
        if (y < bottom) last = i + 1;
        y += height;
    });
    const start = Math.floor(Math.max(0, first - OVERSCAN) / ROW_STEP) * ROW_STEP;
    const end = Math.min(heights.length, Math.ceil((last + OVERSCAN) / ROW_STEP) * ROW_STEP);
    return { start: Math.min(start, end), end };
}

const sum = (heights: readonly number[]) => heights.reduce((total, height) => total + height, 0);

function scrollParentOf(element: HTMLElement): HTMLElement {
    for (let node = element.parentElement; node; node = node.parentElement) {
        if (/(auto|scroll)/.test(getComputedStyle(node).overflowY)) return node;
    }
    return (document.scrollingElement ?? document.documentElement) as HTMLElement;
}

export interface RowWindowOptions<T> {
    items: Ref<readonly T[]>;
    /** The element that holds the drawn rows. */
    list: Ref<HTMLElement | null>;
    /** The drawn rows inside it, in their order. */
    rows: string;
    /** While true, every row is drawn. */
    whole?: Ref<boolean>;
}

export function useRowWindow<T>({ items, list, rows, whole }: RowWindowOptions<T>) {
    const span = shallowRef<Span>({ start: 0, end: INITIAL_ROWS });
    // The distance from the top of one row to the top of the next; 0 until measured.
    const pitch = shallowRef(0);
    // False where nothing has a size: every row is drawn.
    const laidOut = shallowRef(true);

    const heights = computed(() => items.value.map(() => pitch.value));
    const drawn = computed<Span>(() => {
        const count = items.value.length;
        if (!laidOut.value || whole?.value) return { start: 0, end: count };
        return { start: Math.min(span.value.start, count), end: Math.min(span.value.end, count) };
    });
    const shown = computed(() => items.value.slice(drawn.value.start, drawn.value.end));
    const before = computed(() => sum(heights.value.slice(0, drawn.value.start)));
    const after = computed(() => sum(heights.value.slice(drawn.value.end)));

    let scroller: HTMLElement | null = null;
    let resizes: ResizeObserver | null = null;
    let frame = 0;

    /** Measures the drawn rows and the view, and draws the rows the view needs. */
    function place(): void {
        const element = list.value;
        if (!scroller || !element) return;
        if (scroller.clientHeight === 0 && element.getBoundingClientRect().height === 0) {
            laidOut.value = false;
            return;
        }
        laidOut.value = true;
        const elements = Array.from(element.querySelectorAll<HTMLElement>(rows));
        if (elements.length < 2) {
            // Too few rows drawn to measure, as when the list shrank past them: the first rows again.
            if (items.value.length > elements.length && (span.value.start > 0 || span.value.end < INITIAL_ROWS))
                span.value = { start: 0, end: INITIAL_ROWS };
            return;
        }
        const drawnAbove = before.value; // what the drawn rows were placed below
        const first = elements[0].getBoundingClientRect().top;
        const measured = elements[1].getBoundingClientRect().top - first;
        if (measured <= 0) return;
        pitch.value = measured;
        const view = scroller === document.scrollingElement ? { top: 0 } : scroller.getBoundingClientRect();
        // The top of the list's first row (drawn or not), as seen from the top of the view.
        const listTop = first - view.top - drawnAbove;
        const next = spanOf(heights.value, -listTop, scroller.clientHeight - listTop);
        if (next.start !== span.value.start || next.end !== span.value.end) span.value = next;
    }

    const placeSoon = () => {
        if (frame === 0) frame = requestAnimationFrame(() => ((frame = 0), place()));
    };

    // Measured only while the list shows (not while a kept view is away).
    let active = false;

    function start(): void {
        if (!active || scroller || !list.value) return;
        scroller = scrollParentOf(list.value);
        const target: EventTarget = scroller === document.scrollingElement ? window : scroller;
        target.addEventListener('scroll', placeSoon, { passive: true });
        if (typeof ResizeObserver !== 'undefined') {
            resizes = new ResizeObserver(placeSoon);
            resizes.observe(scroller);
            resizes.observe(list.value);
        }
        place();
    }

    function stop(): void {
        if (!scroller) return;
        const target: EventTarget = scroller === document.scrollingElement ? window : scroller;
        target.removeEventListener('scroll', placeSoon);
        resizes?.disconnect();
        resizes = null;
        scroller = null;
        cancelAnimationFrame(frame);
        frame = 0;
    }

    const show = () => {
        active = true;
        start();
    };
    const hide = () => {
        active = false;
        stop();
    };
    // Another list element (the other layout) is measured once drawn, as are new items and new rows.
    watch(
        list,
        () => {
            stop();
            start();
        },
        { flush: 'post' },
    );
    watch([items, shown], place, { flush: 'post' });
    onMounted(show);
    onActivated(show);
    onDeactivated(hide);
    onBeforeUnmount(hide);

    const first = computed(() => drawn.value.start);
    return { shown, first, before, after };
}
