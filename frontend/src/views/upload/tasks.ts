// The task list of the upload view: the newest tasks, the queue figures that must cover every task
// (not only the listed ones), and one local preview per image task and visit.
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

/** Previews keyed by task id; each task is asked for once, and entries leave with their task. */
function useThumbnails() {
    const urls = reactive(new Map<number, string>());
    const asked = new Set<number>();

    function refresh(tasks: UploadTask[]): void {
        const listed = new Set(tasks.map((task) => task.id));
        for (const id of [...asked]) {
            if (listed.has(id)) continue;
            asked.delete(id);
            urls.delete(id);
        }
        for (const task of tasks) {
            if (asked.has(task.id) || !isThumbCandidate(task)) continue;
            asked.add(task.id);
            upload
                .LocalThumb(task.local_path)
                .then((url) => {
                    if (typeof url === 'string' && url !== '' && asked.has(task.id)) urls.set(task.id, url);
                })
                .catch(() => undefined);
        }
    }

    return { urls, refresh };
}

export function useTaskList() {
    const tasks = shallowRef<UploadTask[]>([]);
    const counts = reactive({ waiting: 0, failed: 0 });
    const thumbs = useThumbnails();

    async function load(): Promise<void> {
        const [list, waiting, summary] = await Promise.all([
            upload.ListTasks().catch(() => null),
            upload.WaitingCount().catch(() => null),
            upload.QueueSummary().catch(() => null),
        ]);
        const rows = Array.isArray(list) ? list : [];
        tasks.value = rows;
        const listedWith = (status: string) => rows.filter((task) => task.status === status).length;
        counts.waiting = countOf(waiting) ?? listedWith('waiting');
        counts.failed = countOf(summary?.failed) ?? listedWith('failed');
        thumbs.refresh(rows);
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

    return { tasks, counts, thumbnails: thumbs.urls, reload, reloadSoon };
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
