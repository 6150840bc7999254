import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import UploadView from '@/views/UploadView.vue';
import { INITIAL_ROWS } from '@/views/upload/rowWindow';
import { forgetPreviews } from '@/views/upload/tasks';
import { setLanguage } from '@/i18n';
import type { UploadTask } from '@/bridge/types';
import { layout } from '@/stores/layout';
import { installFakeBackend, settle, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { closeToasts, mountWithShell, tearDownView, toasts } from '@/testing/mountApp';

let backend: FakeBackend;
let wrapper: VueWrapper | undefined;
let tasks: UploadTask[];
let waiting: number;

function task(id: number, fields: Partial<UploadTask> = {}): UploadTask {
    return {
        id,
        local_path: `/home/ann/pics/file${id}.txt`,
        file_name: `file${id}.txt`,
        relative_path: '',
        parent_id: 0,
        status: 'done',
        progress: 100,
        remote_id: '',
        external_link: '',
        direct_link: '',
        error_msg: '',
        upload_id: '',
        file_hash: '',
        source: 'manual',
        created_at: 0,
        updated_at: 0,
        ...fields,
    };
}

function standardBackend(): FakeBackend {
    tasks = [];
    waiting = 0;
    return installFakeBackend({
        'upload.Service.ListTasks': () => tasks,
        'upload.Service.WaitingCount': () => waiting,
        'upload.Service.QueueSummary': () => ({ waiting, failed: tasks.filter((t) => t.status === 'failed').length }),
        'upload.Service.LocalThumb': (path: string) => `data:image/jpeg;base64,${btoa(path)}`,
        'upload.Service.AddFiles': (paths: string[]) => paths.map((p, i) => task(900 + i, { local_path: p, status: 'waiting' })),
        'upload.Service.StartUpload': () => ({ success: true, count: waiting }),
        'upload.Service.SetWaitingFolder': () => null,
        'upload.Service.CopySuccessfulLinks': () => ({ success: true, count: 2 }),
        'upload.Service.RemoteURLCapability': () => ({ enabled: true, soft_suggest: 200 }),
        'upload.Service.ParseRemoteURLText': (text: string) => ({ urls: [], count: text.split('\n').filter((l) => l.startsWith('http')).length, skipped: 0 }),
        'upload.Service.StartRemoteURLBatch': () => ({ success: true, total: 1 }),
        'clipboard.Service.PasteToWaitingQueue': () => ({ success: true, message: '', count: 2 }),
        'files.Service.FolderTree': () => [
            { id: 5, folder_name: 'Shop', children: [{ id: 8, folder_name: 'Summer', children: [{ folder_id: 9, name: 'Hats' }] }] },
            { id: 6, folder_name: 'Blog' },
        ],
        'settings.Service.GetSettings': () => ({ auto_copy_on_complete: true, default_parent_id: 0 }),
    });
}

async function open(): Promise<VueWrapper> {
    const mounted = await mountWithShell(UploadView, '/login');
    wrapper = mounted.wrapper;
    await settle();
    return wrapper;
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const listCalls = () => backend.called('upload.Service.ListTasks').length;

async function click(selector: string): Promise<void> {
    const element = $(selector);
    if (!element) throw new Error(`no element ${selector}`);
    element.click();
    await settle();
}

function pressCtrl(key: string, target: EventTarget): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
}
const pressCtrlV = (target: EventTarget) => pressCtrl('v', target);

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    backend = standardBackend();
});

afterEach(() => {
    tearDownView();
    document.body.innerHTML = '';
    forgetPreviews();
});

describe('UploadView', () => {
    it('offers the root and the folder tree, indented by depth, and moves waiting files to the chosen folder', async () => {
        const w = await open();
        const labels = Array.from(document.querySelectorAll('.el-select-dropdown__item')).map((e) => e.textContent);
        expect(labels).toEqual(['Root', 'Shop', '\u3000└ Summer', '\u3000\u3000└ Hats', 'Blog']);
        expect(w.find('[data-test="upload-folder-select"]').classes()).toContain('el-select');
        (document.querySelectorAll<HTMLElement>('.el-select-dropdown__item')[3]).click();
        await settle();
        expect(backend.called('upload.Service.SetWaitingFolder')).toEqual([[9]]);
    });

    it('counts every waiting file, not only the listed newest 200, and starts them into the target folder', async () => {
        layout.value = 'compact';
        tasks = Array.from({ length: 200 }, (_, i) => task(1000 - i));
        waiting = 3;
        backend.handlers['settings.Service.GetSettings'] = () => ({ auto_copy_on_complete: true, default_parent_id: 8 });
        await open();
        expect($('[data-test="upload-waiting-count"]')?.textContent).toContain('Waiting: 3 file(s)');
        expect($('[data-test="upload-start"]')?.hasAttribute('disabled')).toBe(false);
        expect($('[data-test="upload-clear"]')?.hasAttribute('disabled')).toBe(false);
        await click('[data-test="upload-start"]');
        expect(backend.called('upload.Service.StartUpload')).toEqual([[8]]);
        expect(toasts('success')).toContain('Uploading 3 file(s)');
    });

    it('disables Start and Clear and hides Retry all when nothing waits or failed', async () => {
        tasks = [task(1, { status: 'waiting' })];
        waiting = 0;
        backend.handlers['upload.Service.QueueSummary'] = () => ({});
        await open();
        expect($('[data-test="upload-start"]')?.classList.contains('is-disabled')).toBe(true);
        expect($('[data-test="upload-clear"]')?.hasAttribute('disabled')).toBe(true);
        expect($('[data-test="upload-retry-all"]')).toBeNull();
    });

    it('asks before clearing the waiting files and clears them on confirmation', async () => {
        waiting = 4;
        backend.handlers['upload.Service.ClearWaiting'] = () => ({ success: true, count: 4 });
        await open();
        await click('[data-test="upload-clear"]');
        expect($('.el-message-box__message')?.textContent).toContain('Clear 4 waiting file(s) from the queue?');
        expect(backend.called('upload.Service.ClearWaiting')).toEqual([]);
        await click('.el-message-box__btns .el-button--primary');
        await vi.waitFor(() => expect(backend.called('upload.Service.ClearWaiting')).toHaveLength(1), WAIT);
        await vi.waitFor(() => expect(toasts('success')).toContain('Waiting queue cleared'), WAIT);
    });

    it('reports a folder pick: its message, its warning and the directory-limit event', async () => {
        backend.handlers['upload.Service.AddFolderToQueue'] = () => {
            backend.emit('upload:dir_limit', { message: 'Skipped folders deeper than 3 levels', count: 2 });
            return { success: true, count: 12, message: 'Added 12 files from 3 folders', warning: '2 files over the limit were left out' };
        };
        await open();
        await click('[data-test="upload-pick-folder"]');
        expect(backend.called('upload.Service.AddFolderToQueue')).toEqual([[0]]);
        expect(toasts('success')).toEqual(['Added 12 files from 3 folders']);
        expect(toasts('warning').sort()).toEqual(['2 files over the limit were left out', 'Skipped folders deeper than 3 levels']);
    });

    it('reads the list at most twice more for a burst of progress events during a pending read', async () => {
        await open();
        const before = listCalls();
        let release: () => void = () => undefined;
        backend.handlers['upload.Service.ListTasks'] = () => new Promise((resolve) => (release = () => resolve(tasks)));
        // Reads are spaced (a never-pausing queue redraws the list at most twice a second): awaited.
        backend.emit('upload:progress', { id: 1, status: 'uploading', progress: 0 });
        await vi.waitFor(() => expect(listCalls() - before).toBe(1), WAIT);
        for (let i = 1; i < 50; i++) backend.emit('upload:progress', { id: 1, status: 'uploading', progress: i });
        await settle();
        expect(listCalls() - before).toBe(1);
        release();
        await vi.waitFor(() => expect(listCalls() - before).toBe(2), WAIT);
        release();
        await settle();
        expect(listCalls() - before).toBe(2);
    });

    it('asks for each image preview once and shows it, with the type icon for other files', async () => {
        tasks = [
            task(1, { file_name: 'a.png', local_path: '/p/a.png' }),
            task(2, { file_name: 'b.JPG', local_path: '/p/b.JPG' }),
            task(3, { file_name: 'c.png', local_path: '' }),
            task(4, { file_name: 'notes.txt', local_path: '/p/notes.txt' }),
        ];
        await open();
        for (let i = 0; i < 3; i++) {
            backend.emit('upload:queue_changed', { waiting: 0 });
            await settle();
        }
        expect(backend.called('upload.Service.LocalThumb')).toEqual([['/p/a.png'], ['/p/b.JPG']]);
        const thumb = $('[data-test="task"][data-task-id="1"] [data-test="task-thumb"]');
        expect(thumb?.getAttribute('src')).toBe(`data:image/jpeg;base64,${btoa('/p/a.png')}`);
        expect($('[data-test="task"][data-task-id="4"] [data-test="task-thumb"]')).toBeNull();
        expect($('[data-test="task"][data-task-id="4"] .el-icon')).not.toBeNull();

        // Back in the view: the previews are there at once, none asked for again; a task that now
        // names another file is asked for its new one.
        const listed = tasks;
        tearDownView();
        document.body.innerHTML = '';
        backend = standardBackend();
        tasks = listed.map((t) => (t.id === 2 ? { ...t, local_path: '/q/b.JPG' } : t));
        await open();
        expect(backend.called('upload.Service.LocalThumb')).toEqual([['/q/b.JPG']]);
        expect($('[data-test="task"][data-task-id="1"] [data-test="task-thumb"]')?.getAttribute('src')).toBe(
            `data:image/jpeg;base64,${btoa('/p/a.png')}`,
        );
    });

    it('draws the rows around the view (all while the focus is in the table), keeps the height of the others and asks previews for the drawn ones', async () => {
        // A page of 500 px whose list begins 600 px down, 57 px a row.
        tasks = Array.from({ length: 200 }, (_, i) => task(1000 - i, { file_name: `p${i}.png`, local_path: `/p/${i}.png` }));
        let scrollY = 0;
        Object.defineProperty(document.documentElement, 'clientHeight', { configurable: true, value: 500 });
        vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
            const row = this.closest('tr.el-table__row');
            if (!row) return new DOMRect(0, 600 - scrollY, 1000, 200 * 57);
            const above = parseFloat(this.closest<HTMLElement>('.task-table')!.style.getPropertyValue('--task-rows-before'));
            const index = Array.from(row.parentElement!.children).indexOf(row);
            return new DOMRect(0, 600 + above + index * 57 - scrollY, 1000, 57);
        });
        const frames: FrameRequestCallback[] = [];
        vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
        const drawn = () => Array.from(document.querySelectorAll<HTMLElement>('[data-test="task"]')).map((row) => Number(row.dataset.taskId));
        const spacers = () => ['before', 'after'].map((edge) => $('.task-table')!.style.getPropertyValue(`--task-rows-${edge}`));
        try {
            await open();
            expect(drawn()).toEqual([1000, 999, 998, 997]);
            expect(spacers()).toEqual(['0px', `${196 * 57}px`]);

            scrollY = 600 + 100 * 57;
            window.dispatchEvent(new Event('scroll'));
            frames.splice(0).forEach((callback) => callback(0));
            await settle();
            expect(drawn()).toEqual(Array.from({ length: 20 }, (_, i) => 1000 - 96 - i));
            expect(spacers()).toEqual([`${96 * 57}px`, `${84 * 57}px`]);
            // A screen reader is told where the drawn rows stand in the whole list.
            expect($('table.el-table__body')!.getAttribute('aria-rowcount')).toBe('200');
            const positions = Array.from(document.querySelectorAll('tr.el-table__row')).map((row) => row.getAttribute('aria-rowindex'));
            expect(positions).toEqual(Array.from({ length: 20 }, (_, i) => String(97 + i)));
            // The stripes stay on the rows they are on in the whole table: every second one from the second.
            const striped = Array.from(document.querySelectorAll('tr.el-table__row')).map((row) => row.classList.contains('el-table__row--striped'));
            expect(striped.slice(0, 4)).toEqual([false, true, false, true]);
            // Asked for: the rows drawn before anything was measured, then the 20 rows drawn here.
            expect(backend.called('upload.Service.LocalThumb')).toHaveLength(INITIAL_ROWS + 20);
            expect(backend.called('upload.Service.LocalThumb').at(-1)).toEqual(['/p/115.png']);

            // The keys that move between rows (Home, End, Page Down) find every row while the focus is in the table.
            document.querySelector('tr.el-table__row')!.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
            await settle();
            expect(drawn()).toHaveLength(200);
            document.querySelector('tr.el-table__row')!.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: document.body }));
            await settle();
            frames.splice(0).forEach((callback) => callback(0));
            await settle();
            expect(drawn()).toHaveLength(20);

            // The list shrinks past the drawn rows (a queue cleared, the page no longer scrolled): its first rows are drawn.
            tasks = tasks.slice(0, 10);
            scrollY = 0;
            backend.emit('upload:queue_changed', { waiting: 0 });
            await settle();
            frames.splice(0).forEach((callback) => callback(0));
            await settle();
            expect(drawn()).toEqual([1000, 999, 998, 997]);
        } finally {
            delete (document.documentElement as { clientHeight?: number }).clientHeight;
        }
    });

    it('adds the files of one drop once when both the shell and the browser report it', async () => {
        await open();
        backend.emit('window:file-drop', { x: 10, y: 20, paths: ['/d/b.png', '/d/a.png'] });
        const zone = $('[data-test="upload-dropzone"]')!;
        const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
        const files = [Object.assign(new File(['x'], 'a.png'), { path: '/d/a.png' }), Object.assign(new File(['y'], 'b.png'), { path: '/d/b.png' })];
        Object.defineProperty(drop, 'dataTransfer', { value: { files } });
        zone.dispatchEvent(drop);
        await settle();
        expect(drop.defaultPrevented).toBe(true);
        expect(backend.called('upload.Service.AddFiles')).toEqual([[['/d/b.png', '/d/a.png'], 0]]);
        expect(toasts('success')).toContain('Added 2 file(s). Confirm folder, then Start upload');
    });

    it('highlights the drop zone while something is dragged over it', async () => {
        await open();
        const zone = $('[data-test="upload-dropzone"]')!;
        const over = new Event('dragover', { bubbles: true, cancelable: true });
        zone.dispatchEvent(over);
        await settle(1);
        expect(over.defaultPrevented).toBe(true);
        expect(zone.classList.contains('is-dragging')).toBe(true);
        zone.dispatchEvent(new Event('dragleave', { bubbles: true, cancelable: true }));
        await settle(1);
        expect(zone.classList.contains('is-dragging')).toBe(false);
    });

    it('pastes with Ctrl+V outside text fields only', async () => {
        await open();
        const outside = pressCtrlV(document.body);
        await settle();
        expect(outside.defaultPrevented).toBe(true);
        expect(backend.called('clipboard.Service.PasteToWaitingQueue')).toEqual([[0]]);

        const area = document.createElement('textarea');
        document.body.appendChild(area);
        const inside = pressCtrlV(area);
        await settle();
        expect(inside.defaultPrevented).toBe(false);
        expect(backend.called('clipboard.Service.PasteToWaitingQueue')).toHaveLength(1);
    });

    it('picks files with Ctrl+O and starts the upload with Ctrl+Enter, from anywhere but an open dialog', async () => {
        backend.handlers['upload.Service.PickFiles'] = () => [];
        waiting = 2;
        await open();
        expect($('[data-test="upload-pick-files"]')?.getAttribute('aria-keyshortcuts')).toBe('Control+O');
        expect($('[data-test="upload-start"]')?.getAttribute('title')).toBe('Start upload (Ctrl+Enter)');
        const area = document.createElement('textarea');
        document.body.appendChild(area);
        expect(pressCtrl('o', area).defaultPrevented).toBe(true);
        await settle();
        expect(backend.called('upload.Service.PickFiles')).toHaveLength(1);
        pressCtrl('Enter', document.body);
        await settle();
        expect(backend.called('upload.Service.StartUpload')).toEqual([[0]]);

        const overlay = document.createElement('div');
        overlay.className = 'el-overlay';
        document.body.appendChild(overlay);
        expect(pressCtrl('Enter', document.body).defaultPrevented).toBe(false);
        await settle();
        expect(backend.called('upload.Service.StartUpload')).toHaveLength(1);
        overlay.remove();
    });

    it.each([
        [{ success: false, count: 4, message: 'clipboard unavailable' }, 'error', 'clipboard unavailable'],
        [{ success: false, count: 4 }, 'error', 'Copy failed'],
        [{ success: false, count: 0, message: '' }, 'warning', 'No completed links to copy'],
        [{ success: true, count: 4 }, 'success', 'Copied 4 link(s)'],
    ] as const)('reports copying all links answered with %j as %s', async (answer, type, text) => {
        backend.handlers['upload.Service.CopySuccessfulLinks'] = () => answer;
        await open();
        await click('[data-test="upload-copy-all"]');
        expect(backend.called('upload.Service.CopySuccessfulLinks')).toEqual([[false]]);
        expect(toasts(type)).toEqual([text]);
        if (type !== 'success') expect(toasts('success')).toEqual([]);
    });

    it('copies one link through the shell clipboard and reports a refused write', async () => {
        tasks = [task(7, { external_link: 'https://k.example/s/7', direct_link: 'https://k.example/d/7' }), task(8, { direct_link: 'https://k.example/d/8' })];
        await open();
        await click('[data-test="task-actions"][data-task-id="7"] [data-test="task-copy"]');
        await click('[data-test="task-actions"][data-task-id="8"] [data-test="task-copy"]');
        expect(backend.called('runtime.ClipboardSetText')).toEqual([['https://k.example/s/7'], ['https://k.example/d/8']]);
        expect(toasts('success')).toContain('Copied');
        closeToasts();
        backend.handlers['runtime.ClipboardSetText'] = () => {
            throw new Error('no display');
        };
        await click('[data-test="task-actions"][data-task-id="7"] [data-test="task-copy"]');
        expect(toasts('error')).toEqual(['Copy failed']);
        expect(toasts('success')).toEqual([]);
    });

    it('retries and removes single tasks and retries all failed', async () => {
        tasks = [task(7, { status: 'failed', progress: 30 }), task(8, { status: 'uploading', progress: 50 })];
        await open();
        expect($('[data-test="task"][data-task-id="7"]')?.dataset.status).toBe('failed');
        expect(document.querySelectorAll('[data-test="task-actions"][data-task-id="7"] [data-test="task-retry"]')).toHaveLength(1);
        expect($('[data-test="task-actions"][data-task-id="8"] [data-test="task-delete"]')).toBeNull();
        backend.handlers['upload.Service.RetryTask'] = () => null;
        backend.handlers['upload.Service.RemoveTask'] = () => null;
        backend.handlers['upload.Service.RetryAllFailed'] = () => null;
        await click('[data-test="task-actions"][data-task-id="7"] [data-test="task-retry"]');
        await click('[data-test="task-actions"][data-task-id="7"] [data-test="task-delete"]');
        await click('[data-test="upload-retry-all"]');
        expect(backend.called('upload.Service.RetryTask')).toEqual([[7]]);
        expect(backend.called('upload.Service.RemoveTask')).toEqual([[7]]);
        expect(backend.called('upload.Service.RetryAllFailed')).toHaveLength(1);
    });

    it('shows one card per task in the compact layout, without the auto-copy hint', async () => {
        layout.value = 'compact';
        tasks = [task(3, { file_name: 'x.png', status: 'done', external_link: 'https://k.example/s/3' })];
        await open();
        const card = $('[data-test="task"][data-task-id="3"]');
        expect(card?.classList.contains('task-card')).toBe(true);
        expect(card?.dataset.name).toBe('x.png');
        expect(card?.querySelector('[data-test="task-link"]')?.textContent).toBe('https://k.example/s/3');
        expect($('[data-test="upload-auto-copy-hint"]')).toBeNull();
        expect($('.el-table')).toBeNull();
    });

    it('stops listening when the view is left', async () => {
        await open();
        const before = backend.calls.length;
        wrapper!.unmount();
        wrapper = undefined;
        backend.emit('upload:progress', { id: 1, status: 'uploading', progress: 5 });
        backend.emit('window:file-drop', { x: 0, y: 0, paths: ['/d/a.png'] });
        backend.emit('remote_url:complete', { success: true, ok: 1 });
        pressCtrlV(document.body);
        await settle();
        expect(backend.calls.length).toBe(before);
        expect(toasts('success')).toEqual([]);
    });
});

describe('UploadView remote-URL dialog', () => {
    const text = () => $('textarea[data-test="remote-url-text"]') as HTMLTextAreaElement | null;

    async function openDialog(): Promise<void> {
        await open();
        await click('[data-test="upload-remote-url"]');
    }

    async function type(value: string): Promise<void> {
        const area = text()!;
        area.value = value;
        area.dispatchEvent(new Event('input'));
        await nextTick();
    }

    const dialogShown = () => wrapper!.findComponent({ name: 'ElDialog' }).props('modelValue') as boolean;

    it('warns and stays closed when remote upload is unavailable', async () => {
        backend.handlers['upload.Service.RemoteURLCapability'] = () => ({ enabled: false, message: 'VIP only' });
        await openDialog();
        expect(toasts('warning')).toEqual(['VIP only']);
        expect($('[data-test="remote-url-dialog"]')).toBeNull();
        expect(dialogShown()).toBe(false);
    });

    it('counts the URLs once the typing pauses', async () => {
        await openDialog();
        vi.useFakeTimers();
        for (const value of ['h', 'https://a.example/1.png', 'https://a.example/1.png\nhttps://a.example/2.png']) {
            await type(value);
            await vi.advanceTimersByTimeAsync(100);
        }
        expect(backend.called('upload.Service.ParseRemoteURLText')).toEqual([]);
        await vi.advanceTimersByTimeAsync(150);
        vi.useRealTimers();
        await settle();
        expect(backend.called('upload.Service.ParseRemoteURLText')).toEqual([['https://a.example/1.png\nhttps://a.example/2.png']]);
        expect($('[data-test="remote-url-count"]')?.textContent).toContain('Valid URLs: 2');
        expect($('[data-test="remote-url-start"]')?.hasAttribute('disabled')).toBe(false);
    });

    it('refuses more than 500 URLs without starting a batch', async () => {
        backend.handlers['upload.Service.ParseRemoteURLText'] = () => ({ urls: [], count: 501, skipped: 0 });
        await openDialog();
        await type('https://a.example/1.png');
        await vi.waitFor(() => expect($('[data-test="remote-url-count"]')?.textContent).toContain('501'), WAIT);
        expect($('[data-test="remote-url-count"]')?.textContent).toContain('(suggest ≤ 200)');
        await click('[data-test="remote-url-start"]');
        expect(toasts('warning')).toEqual(['Max 500 URLs per batch']);
        expect(backend.called('upload.Service.StartRemoteURLBatch')).toEqual([]);
    });

    it('starts a batch into the waiting list and reports what was queued when it completes', async () => {
        await openDialog();
        await type('https://a.example/1.png');
        await vi.waitFor(() => expect($('[data-test="remote-url-count"]')?.textContent).toContain('Valid URLs: 1'), WAIT);
        expect($('.el-dialog.remote-url-dialog [data-test="remote-url-dialog"]')).not.toBeNull();
        await click('[data-test="remote-url-start"]');
        expect(backend.called('upload.Service.StartRemoteURLBatch')).toEqual([['https://a.example/1.png', 0, false]]);
        expect($('[data-test="remote-url-progress"]')?.textContent).toBe('Downloading locally…');
        expect($('[data-test="remote-url-cancel-download"]')).not.toBeNull();
        backend.emit('remote_url:progress', { phase: 'download', done: 4, total: 8, ok: 3, fail: 1 });
        await settle();
        expect($('[data-test="remote-url-progress"]')?.textContent).toBe('Download 4/8 (ok 3, fail 1)');
        const reads = listCalls();
        backend.emit('remote_url:complete', { success: true, ok: 5, enqueued: 3, fail: 2 });
        await settle();
        expect(toasts('success')).toContain('Download done: queued 3, failed 2. Click Start upload');
        await vi.waitFor(() => expect(listCalls()).toBeGreaterThan(reads), WAIT);
        expect(dialogShown()).toBe(false);
    });
});
