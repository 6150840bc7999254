// The keyboard in a data table, as a table with focusable rows: the body is one Tab stop, the row last
// worked in (the first at the start). On a row, Up and Down move to the row above and below, Home and
// End to the first and last row, Page Up and Page Down by a screenful; Right enters the row's controls
// (its links, buttons and check boxes), Left and Right then move between them and Left from the first
// goes back to the row, Home and End go to the row's first and last control, Up and Down to the same
// control of the next row (Ctrl+Home and Ctrl+End to the first and last row). Enter on a row clicks its
// main control, or the row when it has none; Space toggles its check box, or acts as Enter; the menu key
// and Shift+F10 on a row or a control ask for the row's menu. Fields keep their own keys. Rows and controls the table draws later are taken in as they come, and a focused row
// that goes away hands the focus to the one in its place.
import { onBeforeUnmount, watch, type ComponentPublicInstance, type Ref } from 'vue';
import { isMenuKey } from '@/components/contextMenu';

export interface TableKeyOptions {
    /** The body's rows: `tbody > tr` unless told (a plain table's and the component library's). */
    rows?: string;
    /** The control Enter on a row clicks, such as the link to the row's page. */
    primary?: string;
    /** Opens the menu of the row at `index` (in the order shown), asked for from the keyboard. */
    menu?: (index: number, event: KeyboardEvent) => void;
}

/** How many rows Page Up and Page Down move where the table's height cannot be measured. */
export const FALLBACK_PAGE_ROWS = 10;

const CONTROLS = 'a[href], a[role="link"], button, input, select, textarea, [tabindex]';
const FIELDS = 'input:not([type="checkbox"]):not([type="radio"]), select, textarea, [contenteditable="true"]';

function setTab(el: HTMLElement, value: number): void {
    if (el.getAttribute('tabindex') !== String(value)) el.setAttribute('tabindex', String(value));
}

function controlsOf(row: HTMLElement): HTMLElement[] {
    return Array.from(row.querySelectorAll<HTMLElement>(CONTROLS)).filter(
        (el) => !el.matches(':disabled') && el.closest('[aria-hidden="true"]') === null,
    );
}

/** The rows a screenful holds less one, so that the row moved from stays in sight. */
function pageRows(row: HTMLElement): number {
    let view: HTMLElement | null = row.parentElement;
    while (view && !(view.scrollHeight > view.clientHeight && /auto|scroll/.test(getComputedStyle(view).overflowY))) view = view.parentElement;
    const height = view ? view.clientHeight : window.innerHeight;
    return row.offsetHeight > 0 ? Math.max(1, Math.floor(height / row.offsetHeight) - 1) : FALLBACK_PAGE_ROWS;
}

function attach(table: HTMLElement, options: TableKeyOptions): () => void {
    const rowsOf = () => Array.from(table.querySelectorAll<HTMLElement>(options.rows ?? 'tbody > tr'));
    let current: HTMLElement | null = null;
    let currentIndex = 0;
    // The row or control inside that had the focus last, until the focus goes to another element outside.
    let inside: HTMLElement | null = null;

    function makeCurrent(row: HTMLElement, rows: HTMLElement[]): void {
        if (current && current !== row && current.isConnected) setTab(current, -1);
        current = row;
        currentIndex = rows.indexOf(row);
        setTab(row, 0);
    }

    function sync(): void {
        const rows = rowsOf();
        if (!current || !rows.includes(current)) current = rows[Math.min(currentIndex, rows.length - 1)] ?? null;
        for (const row of rows) {
            setTab(row, row === current ? 0 : -1);
            for (const control of row.querySelectorAll<HTMLElement>(CONTROLS)) setTab(control, -1);
        }
        const active = document.activeElement;
        if (inside && !inside.isConnected) {
            if (current && (active === null || active === document.body || !active.isConnected)) current.focus();
            else inside = null;
        }
    }

    let pending = false;
    // Only new or removed elements matter: a cell's new text leaves the Tab stops as they were.
    const observer = new MutationObserver((records) => {
        const changed = records.some((r) => r.type === 'attributes' || [...r.addedNodes, ...r.removedNodes].some((n) => n.nodeType === Node.ELEMENT_NODE));
        if (!changed || pending) return;
        pending = true;
        queueMicrotask(() => {
            pending = false;
            sync();
        });
    });

    function onFocusIn(event: FocusEvent): void {
        const row = (event.target as Element).closest('tr');
        const rows = rowsOf();
        if (row && rows.includes(row)) makeCurrent(row, rows);
        inside = event.target as HTMLElement;
    }

    // The focus went to another element outside (not nowhere, as it does when its element is removed).
    function onFocusOut(event: FocusEvent): void {
        if (event.relatedTarget instanceof Node && !table.contains(event.relatedTarget)) inside = null;
    }

    function activate(row: HTMLElement, space: boolean): void {
        const box = space ? row.querySelector<HTMLElement>('input[type="checkbox"]:not(:disabled)') : null;
        const main = options.primary ? row.querySelector<HTMLElement>(options.primary) : null;
        (box ?? main ?? row).click();
    }

    function onKey(event: KeyboardEvent): void {
        if (event.defaultPrevented || event.altKey || event.metaKey) return;
        const target = event.target as HTMLElement;
        const row = target.closest('tr');
        const rows = rowsOf();
        const at = row ? rows.indexOf(row) : -1;
        if (!row || at < 0 || (target !== row && target.matches(FIELDS))) return;
        if (isMenuKey(event) && options.menu) {
            event.preventDefault();
            event.stopPropagation();
            options.menu(at, event);
            return;
        }
        if (event.shiftKey) return;
        const onRow = target === row;
        const controls = controlsOf(row);
        const column = controls.indexOf(target);
        if (event.ctrlKey && event.key !== 'Home' && event.key !== 'End') return;
        // The row at `index` (kept inside the table), or its control in the column left, when on a control.
        const toRow = (index: number): HTMLElement => {
            const other = rows[Math.max(0, Math.min(rows.length - 1, index))];
            return (!onRow && column >= 0 && controlsOf(other)[column]) || other;
        };
        let next: HTMLElement | undefined;
        switch (event.key) {
            case 'ArrowDown':
                next = toRow(at + 1);
                break;
            case 'ArrowUp':
                next = toRow(at - 1);
                break;
            case 'PageDown':
                next = toRow(at + pageRows(row));
                break;
            case 'PageUp':
                next = toRow(at - pageRows(row));
                break;
            case 'Home':
                next = onRow || event.ctrlKey ? rows[0] : controls[0];
                break;
            case 'End':
                next = onRow || event.ctrlKey ? rows[rows.length - 1] : controls[controls.length - 1];
                break;
            case 'ArrowRight':
                next = onRow ? controls[0] : controls[column + 1];
                break;
            case 'ArrowLeft':
                next = onRow ? undefined : column > 0 ? controls[column - 1] : row;
                break;
            case 'Enter':
            case ' ':
                if (!onRow) return;
                activate(row, event.key === ' ');
                break;
            default:
                return;
        }
        event.preventDefault();
        event.stopPropagation();
        next?.focus();
    }

    table.addEventListener('keydown', onKey);
    table.addEventListener('focusin', onFocusIn);
    table.addEventListener('focusout', onFocusOut);
    observer.observe(table, { childList: true, subtree: true, attributes: true, attributeFilter: ['tabindex'] });
    sync();
    return () => {
        observer.disconnect();
        table.removeEventListener('keydown', onKey);
        table.removeEventListener('focusin', onFocusIn);
        table.removeEventListener('focusout', onFocusOut);
    };
}

/** Gives the table `target` points at (an element or a component's root) the keys above, while it is shown. */
export function useTableKeys(target: Readonly<Ref<HTMLElement | ComponentPublicInstance | null>>, options: TableKeyOptions = {}): void {
    let detach: (() => void) | null = null;
    watch(
        () => {
            const value = target.value;
            return value instanceof HTMLElement ? value : ((value?.$el as HTMLElement | undefined) ?? null);
        },
        (table) => {
            detach?.();
            detach = table ? attach(table, options) : null;
        },
        { immediate: true, flush: 'post' },
    );
    onBeforeUnmount(() => detach?.());
}
