// The task list of the upload view: the newest tasks, the queue figures that must cover every task
// (not only the listed ones), and one local preview per image task drawn, kept across visits.
import { onBeforeUnmount, reactive, shallowRef } from 'vue';
import { useI18n } from 'vue-i18n';
import * as upload from '@/bridge/upload';
import type { UploadTask } from '@/bridge/types';
import { coalesce } from '@/shell/coalesce';
import { fileType } from '@/shell/fileTypes';
import { LiveRows } from './liveRows';

const RELOAD_SPACING_MS = 500;

export const isThumbCandidate = (task: UploadTask): boolean =>
    (task.local_path ?? '') !== '' && fileType(task.file_name).kind === 'image';

export const isDeletable = (task: UploadTask): boolean => ['waiting', 'failed', 'done'].includes(task.status);

/** The link a Copy puts on the clipboard: the share link, else the direct one. */
export const linkOf = (task: UploadTask): string => task.external_link || task.direct_link || '';

function countOf(value: unknown): number | null {
    const n = Number(value);
    return typeof value === 'number' && Number.isFinite(n) && n >= 0 ? n : null;
}

/**
 * Previews keyed by task id, kept for the life of the page: coming back to the view shows them at once
 * instead of asking for every one again. A task is asked for once per file it names; an entry leaves
 * with its task (or when the task names another file).
 */
const previews = reactive(new Map<number, string>());
const askedFor = new Map<number, string>(); // task id -> the local path asked for

/** Forgets the previews of tasks no longer listed, or listed with another file. */
function prunePreviews(tasks: UploadTask[]): void {
    const listed = new Map(tasks.map((task) => [task.id, task.local_path ?? '']));
    for (const [id, path] of [...askedFor]) {
        if (listed.get(id) === path) continue;
        askedFor.delete(id);
        previews.delete(id);
    }
}

/** Asks for the previews of these tasks that were not asked for yet (once per task and file). */
function askPreviews(tasks: UploadTask[]): void {
    for (const task of tasks) {
        if (askedFor.has(task.id) || !isThumbCandidate(task)) continue;
        const path = task.local_path;
        askedFor.set(task.id, path);
        upload
            .LocalThumb(path)
            .then((url) => {
                if (typeof url === 'string' && url !== '' && askedFor.get(task.id) === path) previews.set(task.id, url);
            })
            .catch(() => undefined);
    }
}

/** For tests: forget the previews, as a new page would. */
export function forgetPreviews(): void {
    previews.clear();
    askedFor.clear();
}

export function useTaskList() {
    const tasks = shallowRef<UploadTask[]>([]);
    const counts = reactive({ waiting: 0, failed: 0 });
    // A task that names another file is another row: the list shows it anew and its preview is asked for.
    const live = new LiveRows<UploadTask>(['local_path']);

    async function load(): Promise<void> {
        const [list, waiting, summary] = await Promise.all([
            upload.ListTasks().catch(() => null),
            upload.WaitingCount().catch(() => null),
            upload.QueueSummary().catch(() => null),
        ]);
        const rows = Array.isArray(list) ? list : [];
        const listedWith = (status: string) => rows.filter((task) => task.status === status).length;
        counts.waiting = countOf(waiting) ?? listedWith('waiting');
        counts.failed = countOf(summary?.failed) ?? listedWith('failed');
        // An unchanged list is not drawn again (a kept view reads it each time it shows): the live rows
        // answer the same array, and write only fields that changed.
        tasks.value = live.update(rows);
        prunePreviews(rows);
    }

    // Every upload event asks for a reload; a burst of them costs at most two list reads. The stream
    // of a running queue (`reloadSoon`) costs at most two reads a second besides: each redraws the
    // rows drawn.
    const reload = coalesce(load);
    const reloadSoon = coalesce(load, RELOAD_SPACING_MS);
    onBeforeUnmount(() => {
        reload.stop();
        reloadSoon.stop();
    });

    // Previews are asked for the tasks the list draws (askPreviews), as it draws them.
    return { tasks, counts, thumbnails: previews as ReadonlyMap<number, string>, askPreviews, reload, reloadSoon };
}

/** The catalogue's name of a status, or the status itself when the catalogue has none. */
export function useStatusText(): (status: string) => string {
    const { t, te } = useI18n();
    return (status) => (te(`upload.status.${status}`) ? t(`upload.status.${status}`) : status);
}

export function progressOf(task: UploadTask): number {
    const value = Number(task.progress);
    return Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 0;
}

export function progressStatus(task: UploadTask): '' | 'success' | 'exception' {
    if (task.status === 'failed') return 'exception';
    return task.status === 'done' ? 'success' : '';
}

/** What the task lists may ask the view to do with one task. */
export interface TaskEvents {
    copy: [task: UploadTask];
    retry: [task: UploadTask];
    remove: [task: UploadTask];
}
