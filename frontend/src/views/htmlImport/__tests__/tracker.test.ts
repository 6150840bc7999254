import { describe, expect, it } from 'vitest';
import type { UploadTask } from '@/bridge/types';
import { makeRows } from '../rows';
import * as tracker from '../tracker';

const URLS = ['https://a.com/1.jpg', 'https://a.com/2.jpg', 'https://a.com/3.jpg'];

function remoteState() {
    const s = tracker.createState();
    tracker.resetRows(s, makeRows(URLS.map((url) => ({ url, basename: url.slice(-5) }))));
    tracker.beginRemote(s, s.rows);
    URLS.forEach((url, i) => tracker.remoteItem(s, { url, index: i, status: 'queued_upload', task_id: 10 + i, path: `/tmp/${i}.jpg` }));
    return s;
}

function task(id: number, status: string, extra: Partial<UploadTask> = {}): UploadTask {
    return { id, status, external_link: '', direct_link: '', error_msg: '', ...extra } as UploadTask;
}

describe('import tracker', () => {
    it('ends a remote transfer only when its downloads and all of its own uploads are over', () => {
        const s = remoteState();
        expect(tracker.uploadResult(s, 10, { ok: true, link: 'https://n/1.jpg' })).toBeNull();
        expect(tracker.uploadResult(s, 11, { ok: false, error: '' })).toBeNull();
        expect(tracker.uploadResult(s, 12, { ok: true, link: 'https://n/3.jpg' })).toBeNull();
        expect(tracker.isBusy(s)).toBe(true);
        expect(tracker.remoteComplete(s, { success: true, ok: 3, fail: 0, enqueued: 3 }, 'Cancelled')).toEqual({ kind: 'finished', ok: 2, fail: 1 });
        expect(tracker.isBusy(s)).toBe(false);
        expect(s.rows.map((r) => [r.status, r.newUrl, r.error])).toEqual([
            ['ok', 'https://n/1.jpg', ''],
            ['fail', '', 'fail'],
            ['ok', 'https://n/3.jpg', ''],
        ]);
    });

    it('ignores a queue that goes idle while the downloads still run', () => {
        const s = remoteState();
        expect(tracker.queueIdle(s)).toBeNull();
        tracker.remoteComplete(s, { success: true, ok: 3, fail: 0, enqueued: 3 }, 'Cancelled');
        expect(tracker.queueIdle(s)).toBe('reconcile');
    });

    it('settles open tasks from the task list and keeps those still running open', () => {
        const s = remoteState();
        tracker.remoteComplete(s, { success: true, ok: 3, fail: 0, enqueued: 3 }, 'Cancelled');
        const listed = [task(10, 'done', { direct_link: 'https://n/d1.jpg' }), task(11, 'failed', { error_msg: '超出大小限制' }), task(12, 'queued')];
        expect(tracker.reconcile(s, listed)).toBeNull();
        expect(s.rows.map((r) => [r.status, r.newUrl || r.error])).toEqual([
            ['ok', 'https://n/d1.jpg'],
            ['fail', '超出大小限制'],
            ['uploading', ''],
        ]);
        // A task that has left the list will never report again.
        expect(tracker.reconcile(s, [])).toEqual({ kind: 'finished', ok: 1, fail: 2 });
    });

    it('applies results that arrive before the enqueue reply and pairs tasks by local path', () => {
        const s = tracker.createState();
        tracker.resetRows(s, makeRows(URLS.map((url) => ({ url, basename: url.slice(-5) }))));
        s.rows[0].localPath = 'C:\\Shop\\1.JPG';
        s.rows[1].localPath = 'C:\\Shop\\2.jpg';
        tracker.beginLocal(s, s.rows.slice(0, 2));
        expect(tracker.uploadResult(s, 7, { ok: true, link: 'https://n/1.jpg' })).toBeNull();
        expect(tracker.uploadResult(s, 99, { ok: true, link: 'https://other/x.jpg' })).toBeNull();
        const ending = tracker.acceptLocal(s, [
            { task_id: 7, local_path: 'c:/shop/1.jpg', file_name: '1.JPG' },
            { task_id: 8, local_path: 'C:/Shop/2.jpg', file_name: '2.jpg' },
        ]);
        expect(ending).toBeNull();
        expect(s.rows.map((r) => r.status)).toEqual(['ok', 'uploading', 'pending']);
        expect(tracker.uploadResult(s, 99, { ok: false, error: 'x' })).toBeNull();
        expect(tracker.uploadResult(s, 8, { ok: false, error: '' })).toEqual({ kind: 'finished', ok: 1, fail: 1 });
    });

    it('fails rows whose download never became a task', () => {
        const s = tracker.createState();
        tracker.resetRows(s, makeRows(URLS.map((url) => ({ url, basename: '' }))));
        tracker.beginRemote(s, s.rows);
        tracker.remoteItem(s, { url: URLS[0], index: 0, status: 'downloaded', path: '/tmp/0.jpg' });
        tracker.remoteItem(s, { url: URLS[1], index: 1, status: 'failed', code: 'not_image' });
        expect(tracker.remoteComplete(s, { success: true, ok: 1, fail: 1, enqueued: 0 }, 'Cancelled')).toEqual({ kind: 'downloaded', ok: 1, fail: 1 });
        expect(s.rows.map((r) => [r.status, r.error, r.previewPath])).toEqual([
            ['fail', 'fail', '/tmp/0.jpg'],
            ['fail', 'not_image', ''],
            ['fail', 'fail', ''],
        ]);
    });
});
