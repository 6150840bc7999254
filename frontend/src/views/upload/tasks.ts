// The task list of the upload view: the newest tasks, the queue figures that must cover every task
// (not only the listed ones), and one local preview per image task, kept across visits.
import { onBeforeUnmount, reactive, shallowRef } from 'vue';
import { useI18n } from 'vue-i18n';
import * as upload from '@/bridge/upload';
import type { UploadTask } from '@/bridge/types';
import { coalesce } from '@/shell/coalesce';
import { fileType } from '@/shell/fileTypes';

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

function refreshPreviews(tasks: UploadTask[]): void {
    const listed = new Map(tasks.map((task) => [task.id, task.local_path ?? '']));
    for (const [id, path] of [...askedFor]) {
        if (listed.get(id) === path) continue;
        askedFor.delete(id);
        previews.delete(id);
    }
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

/** Rows drawn before the rest of a visit's first list: about a screenful. */
export const FIRST_ROWS = 30;

/** For tests: forget the previews, as a new page would. */
export function forgetPreviews(): void {
    previews.clear();
    askedFor.clear();
}

export function useTaskList() {
    const tasks = shallowRef<UploadTask[]>([]);
    const counts = reactive({ waiting: 0, failed: 0 });
    let drawn = false;

    async function load(): Promise<void> {
        const [list, waiting, summary] = await Promise.all([
            upload.ListTasks().catch(() => null),
            upload.WaitingCount().catch(() => null),
            upload.QueueSummary().catch(() => null),
        ]);
        const rows = Array.isArray(list) ? list : [];
        // A visit's first list: the first screenful is drawn (and its previews asked for) before the
        // rest, which follows on the next frame.
        if (!drawn && rows.length > FIRST_ROWS) {
            drawn = true;
            tasks.value = rows.slice(0, FIRST_ROWS);
            refreshPreviews(rows.slice(0, FIRST_ROWS));
            await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        drawn = true;
        tasks.value = rows;
        const listedWith = (status: string) => rows.filter((task) => task.status === status).length;
        counts.waiting = countOf(waiting) ?? listedWith('waiting');
        counts.failed = countOf(summary?.failed) ?? listedWith('failed');
        refreshPreviews(rows);
    }

    // Every upload event asks for a reload; a burst of them costs at most two list reads. The stream
    // of a running queue (`reloadSoon`) costs at most two reads a second besides: each redraws the
    // whole list.
    const reload = coalesce(load);
    const reloadSoon = coalesce(load, RELOAD_SPACING_MS);
    onBeforeUnmount(() => {
        reload.stop();
        reloadSoon.stop();
    });

    return { tasks, counts, thumbnails: previews as ReadonlyMap<number, string>, reload, reloadSoon };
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
