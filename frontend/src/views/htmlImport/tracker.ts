// The run state of the import: which transfer is busy, which upload tasks are its own, and when it
// is over. Pure (no bridge, no messages) so that every event order can be tried in a test; the view
// turns the returned endings into toasts.
import type { EnqueuedTask, RemoteCompleteEvent, RemoteItemEvent, RemoteProgressEvent, UploadTask } from '@/bridge/types';
import { failCount, okCount, pathKey, type ImportRow } from './rows';

export interface Progress {
    key: string;
    params?: Record<string, number>;
}

export type TaskOutcome = { ok: true; link: string } | { ok: false; error: string };

export type Ending =
    | { kind: 'cancelled' }
    /** A remote batch that created no upload task. */
    | { kind: 'downloaded'; ok: number; fail: number }
    /** Every upload task of the import has finished. */
    | { kind: 'finished'; ok: number; fail: number };

export interface ImportState {
    rows: ImportRow[];
    remoteRunning: boolean;
    /** A batch this view started has not yet sent "remote_url:complete" (cancelled or not). */
    batchOpen: boolean;
    /** The running batch's downloads are over; only its uploads remain. */
    downloadsEnded: boolean;
    localUploading: boolean;
    /** EnqueueMatchedPaths was called and has not answered: its tasks are not known yet. */
    enqueuePending: boolean;
    progress: Progress | null;
    /** Upload task id → addresses of the rows the task serves (one file may serve several rows). */
    tasks: Map<number, string[]>;
    settled: Set<number>;
    /** Results of unknown tasks that arrived while an enqueue reply was pending. */
    early: Map<number, TaskOutcome>;
    /** Addresses of the rows handed to the pending enqueue. */
    sent: string[];
    /** Counts the runs, so that an answer that arrives after a newer run began is dropped. */
    run: number;
}

export function createState(): ImportState {
    return {
        rows: [],
        remoteRunning: false,
        batchOpen: false,
        downloadsEnded: false,
        localUploading: false,
        enqueuePending: false,
        progress: null,
        tasks: new Map(),
        settled: new Set(),
        early: new Map(),
        sent: [],
        run: 0,
    };
}

export function isBusy(s: ImportState): boolean {
    return s.remoteRunning || s.localUploading;
}

function rowOf(s: ImportState, url: string): ImportRow | undefined {
    return s.rows.find((r) => r.url === url);
}

function forgetTasks(s: ImportState): void {
    s.tasks.clear();
    s.settled.clear();
    s.early.clear();
    s.sent = [];
}

/** Rows whose download never led to an upload (refused start, cancel, a task that could not be added). */
function failStuckDownloads(s: ImportState, error: string): void {
    for (const row of s.rows) {
        if (row.status !== 'downloading') continue;
        row.status = 'fail';
        row.error = error || 'fail';
    }
}

export function resetRows(s: ImportState, rows: ImportRow[]): void {
    s.rows = rows;
    s.progress = null;
    forgetTasks(s);
    s.run++;
}

function unsettled(s: ImportState): number[] {
    return [...s.tasks.keys()].filter((id) => !s.settled.has(id));
}

/** Ends the busy state once every task of the import is known and finished. */
function finishIfDone(s: ImportState): Ending | null {
    if (!isBusy(s) || s.enqueuePending) return null;
    if (s.remoteRunning && !s.downloadsEnded) return null;
    if (unsettled(s).length > 0) return null;
    s.remoteRunning = false;
    s.localUploading = false;
    s.downloadsEnded = false;
    s.progress = null;
    return { kind: 'finished', ok: okCount(s.rows), fail: failCount(s.rows) };
}

function settle(s: ImportState, id: number, outcome: TaskOutcome): void {
    s.settled.add(id);
    for (const url of s.tasks.get(id) ?? []) {
        const row = rowOf(s, url);
        if (!row) continue;
        if (outcome.ok) {
            row.status = 'ok';
            row.newUrl = outcome.link;
            row.error = '';
        } else {
            row.status = 'fail';
            row.error = outcome.error || 'fail';
        }
    }
}

// Remote transfer ----------------------------------------------------------------------------------

export function beginRemote(s: ImportState, rows: readonly ImportRow[]): void {
    forgetTasks(s);
    s.run++;
    s.remoteRunning = true;
    s.batchOpen = true;
    s.downloadsEnded = false;
    s.progress = { key: 'htmlImport.downloading' };
    for (const row of rows) {
        row.status = 'downloading';
        row.error = '';
    }
}

/** The batch was refused or the call failed: nothing runs in the backend. */
export function refuseRemote(s: ImportState, message: string): void {
    s.remoteRunning = false;
    s.batchOpen = false;
    s.downloadsEnded = false;
    s.progress = null;
    failStuckDownloads(s, message);
}

/** The user cancelled; the batch's own "complete" may still follow and only closes it. */
export function cancelRemote(s: ImportState, cancelledText: string): void {
    s.remoteRunning = false;
    s.downloadsEnded = false;
    s.progress = { key: 'htmlImport.cancelled' };
    failStuckDownloads(s, cancelledText);
}

export function remoteProgress(s: ImportState, ev: RemoteProgressEvent): void {
    if (!s.remoteRunning || s.downloadsEnded) return;
    const n = (v: unknown) => (typeof v === 'number' ? v : 0);
    s.progress = { key: 'htmlImport.progress', params: { done: n(ev?.done), total: n(ev?.total), ok: n(ev?.ok), fail: n(ev?.fail) } };
}

export function remoteItem(s: ImportState, ev: RemoteItemEvent): void {
    if (!s.batchOpen || !ev) return;
    const row = rowOf(s, ev.url);
    if (!row) return;
    switch (ev.status) {
        case 'downloading':
            row.status = 'downloading';
            row.error = '';
            break;
        case 'downloaded':
            if (ev.path) row.previewPath = ev.path;
            break;
        case 'failed':
            row.status = 'fail';
            row.error = ev.error || ev.code || 'fail';
            break;
        case 'queued_upload':
            if (ev.path) row.previewPath = ev.path;
            if (typeof ev.task_id !== 'number') break;
            s.tasks.set(ev.task_id, [row.url]);
            s.settled.delete(ev.task_id);
            row.status = 'uploading';
            break;
    }
}

export function remoteComplete(s: ImportState, ev: RemoteCompleteEvent, cancelledText: string): Ending | null {
    if (!s.batchOpen) return null;
    s.batchOpen = false;
    if (!s.remoteRunning) {
        failStuckDownloads(s, cancelledText);
        return null;
    }
    if (ev?.cancelled) {
        s.remoteRunning = false;
        s.progress = null;
        failStuckDownloads(s, cancelledText);
        return { kind: 'cancelled' };
    }
    // Downloaded files whose task could not be added never move on.
    failStuckDownloads(s, 'fail');
    if ((ev?.enqueued ?? 0) > 0) {
        s.downloadsEnded = true;
        s.progress = { key: 'htmlImport.uploading' };
        return finishIfDone(s);
    }
    s.remoteRunning = false;
    s.progress = null;
    return { kind: 'downloaded', ok: ev?.ok ?? 0, fail: ev?.fail ?? 0 };
}

// Local upload -------------------------------------------------------------------------------------

export function beginLocal(s: ImportState, rows: readonly ImportRow[]): void {
    forgetTasks(s);
    s.run++;
    s.localUploading = true;
    s.enqueuePending = true;
    s.sent = rows.map((r) => r.url);
    s.progress = { key: 'htmlImport.uploading' };
}

/** The enqueue was refused or failed: no task exists, the rows keep their state. */
export function refuseLocal(s: ImportState): void {
    s.localUploading = false;
    forgetTasks(s);
    s.enqueuePending = false;
    s.progress = null;
}

/** Pairs the created tasks with the rows by local path, then applies results that came first. */
export function acceptLocal(s: ImportState, created: readonly EnqueuedTask[] | null | undefined): Ending | null {
    const sentRows = s.sent.map((url) => rowOf(s, url)).filter((r): r is ImportRow => r !== undefined);
    for (const task of created ?? []) {
        if (typeof task?.task_id !== 'number') continue;
        const key = pathKey(String(task.local_path ?? ''));
        const served = sentRows.filter((r) => pathKey(r.localPath) === key);
        if (served.length === 0) continue;
        s.tasks.set(task.task_id, served.map((r) => r.url));
        for (const row of served) {
            row.status = 'uploading';
            row.error = '';
        }
    }
    s.enqueuePending = false;
    s.sent = [];
    for (const [id, outcome] of s.early) if (s.tasks.has(id) && !s.settled.has(id)) settle(s, id, outcome);
    s.early.clear();
    return finishIfDone(s);
}

// Upload events ------------------------------------------------------------------------------------

export function uploadResult(s: ImportState, id: number, outcome: TaskOutcome): Ending | null {
    if (s.tasks.has(id)) {
        if (s.settled.has(id)) return null;
        settle(s, id, outcome);
        return finishIfDone(s);
    }
    if (s.enqueuePending) s.early.set(id, outcome);
    return null;
}

/**
 * The upload queue went idle. That also happens when the user's other uploads finish, so it ends
 * nothing by itself: while own tasks are open the caller reconciles them through the task list.
 */
export function queueIdle(s: ImportState): 'reconcile' | Ending | null {
    if (!isBusy(s) || s.enqueuePending) return null;
    if (s.remoteRunning && !s.downloadsEnded) return null;
    return unsettled(s).length > 0 ? 'reconcile' : finishIfDone(s);
}

/** Settles open tasks from the queue's own list, in case one of their events was missed. */
export function reconcile(s: ImportState, listed: readonly UploadTask[] | null | undefined): Ending | null {
    const byId = new Map((listed ?? []).map((t) => [t.id, t]));
    for (const id of unsettled(s)) {
        const task = byId.get(id);
        if (!task) settle(s, id, { ok: false, error: 'fail' });
        else if (task.status === 'done') settle(s, id, { ok: true, link: task.external_link || task.direct_link || '' });
        else if (task.status === 'failed') settle(s, id, { ok: false, error: task.error_msg || 'fail' });
    }
    return finishIfDone(s);
}
