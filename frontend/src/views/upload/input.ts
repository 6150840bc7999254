// Window-wide input rules of the upload view: its shortcut keys and native file drops.

export type Shortcut = 'paste' | 'pick' | 'start';

/**
 * The view's shortcut a key press means: Ctrl+V pastes, Ctrl+O picks files, Ctrl+Enter starts the
 * upload (Cmd on a Mac keyboard), each without other modifiers; null for any other key.
 */
export function shortcutOf(event: KeyboardEvent): Shortcut | null {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return null;
    const key = event.key.toLowerCase();
    if (key === 'v') return 'paste';
    if (key === 'o') return 'pick';
    return key === 'enter' ? 'start' : null;
}

/** Whether the key press belongs to a field that edits text itself. */
export function isEditableTarget(target: EventTarget | null): boolean {
    if (!(target instanceof Element)) return false;
    if (target.closest('input, textarea, select')) return true;
    if (target instanceof HTMLElement && target.isContentEditable) return true;
    return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

const SAME_DROP_MS = 2000;

/**
 * One drop can reach the view twice, as the shell's native event and as the browser's drop event.
 * The guard accepts a list of paths unless the very same list was accepted moments ago.
 */
export function createDropGuard(now: () => number = Date.now) {
    let last = '';
    let at = -Infinity;
    return (paths: readonly string[]): boolean => {
        const key = [...paths].sort().join('\n');
        const time = now();
        if (key === last && time - at < SAME_DROP_MS) return false;
        last = key;
        at = time;
        return true;
    };
}

/** The local paths of a browser drop; WebKitGTK gives none, the native event carries them instead. */
export function droppedPaths(transfer: DataTransfer | null): string[] {
    const files = Array.from(transfer?.files ?? []) as (File & { path?: unknown })[];
    return files.map((file) => (typeof file.path === 'string' ? file.path : '')).filter((path) => path !== '');
}
