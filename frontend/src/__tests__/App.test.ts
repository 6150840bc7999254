import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import App from '@/App.vue';
import { i18n, setLanguage } from '@/i18n';
import { installElement } from '@/plugins/element';
import { makeRouter } from '@/router';
import { connection } from '@/stores/connection';
import { gate } from '@/stores/gate';
import { update } from '@/stores/update';
import { resetSession, setVerified } from '@/stores/session';
import { installFakeBackend, removeFakeBackend, settle, signedInSession, type FakeBackend, WAIT } from '@/testing/fakeBackend';
import { closeToasts, toasts } from '@/testing/mountApp';

let backend: FakeBackend;
let wrapper: VueWrapper | undefined;

function backendForSignedInUser(): FakeBackend {
    return installFakeBackend({
        'settings.Service.GetSettings': () => ({ lang: 'zh-CN', ui_layout: 'standard', ui_theme: 'light' }),
        'app.App.GetVersion': () => '2.9.1',
        'app.App.EnterGateWindow': () => null,
        'app.App.EnterWorkbenchWindow': () => null,
        'auth.Service.GetSession': () => signedInSession('merchant42'),
        'auth.Service.GetStorage': () => ({ used: 1536, limit: 10 * 1024 ** 3, used_str: '', limit_str: '', usage_percent: 0 }),
        'auth.Service.Ping': () => ({ ok: true, empty_url: false }),
        'auth.Service.RefreshMe': () => ({ success: true, username: 'merchant42' }),
        'auth.Service.GetNotificationCount': () => ({ unread_messages: 0, unread_ticket_replies: 0 }),
        'auth.Service.Logout': () => ({ success: true, message: '已退出' }),
        'updatecheck.Service.DismissUpdateForSession': () => null,
        'clipboard.Service.UploadClipboardImage': () => ({ success: true, message: '已加入上传队列', count: 1 }),
    });
}

/** Boots the shell as at a start, and leaves the splash. */
async function bootToWorkbench(start = '/files') {
    const router = makeRouter();
    wrapper = mount(App, { attachTo: document.body, global: { plugins: [router, i18n, { install: installElement }] } });
    await router.push(start);
    await settle();
    expect(wrapper.find('[data-test="splash"]').exists()).toBe(true);
    await wrapper.find('[data-test="splash-enter"]').trigger('click');
    await settle(20);
    return { w: wrapper, router };
}

beforeEach(() => {
    setLanguage('zh-CN');
    resetSession();
    setVerified(false);
    gate.splash = true;
    gate.path = '';
    update.payload = null;
    update.visible = false;
    Object.assign(connection, { offline: false, emptyUrl: false, checking: false, lastMessage: '' });
    backend = backendForSignedInUser();
});

afterEach(() => {
    wrapper?.unmount();
    wrapper = undefined;
    document.body.innerHTML = '';
    closeToasts();
    removeFakeBackend();
});

describe('App shell', () => {
    it('keeps the gate window under the splash, then opens the workbench of a restored session', async () => {
        const { w, router } = await bootToWorkbench();
        expect(router.currentRoute.value.path).toBe('/files');
        expect(backend.called('app.App.EnterGateWindow')).toHaveLength(1);
        expect(backend.called('app.App.EnterWorkbenchWindow')).toHaveLength(1);
        expect(w.find('[data-test="workbench"]').exists()).toBe(true);
        expect(w.find('[data-test="masked-name"]').text()).toBe('me****2');
        expect(w.find('[data-test="membership-badge"]').text()).toBe('Gold');
        expect(w.find('[data-test="storage-summary"]').text()).toBe('已用 1.5 KB / 10.00 GB');
        expect(backend.called('runtime.WindowSetTitle')).toContainEqual(['KVX图床外链-Korvex专业的外贸图床 v2.9.1']);
    });

    it('shows the offline banner when the site stops answering and removes it on recovery', async () => {
        const { w } = await bootToWorkbench();
        expect(w.find('[data-test="offline-banner"]').exists()).toBe(false);

        backend.handlers['auth.Service.Ping'] = () => ({ ok: false, message: 'dial tcp 127.0.0.1:443: connect: connection refused' });
        window.dispatchEvent(new Event('focus'));
        await settle();
        expect(w.find('[data-test="offline-banner"]').text()).toContain('无法连接远程服务器');

        backend.handlers['auth.Service.Ping'] = () => ({ ok: true });
        await w.find('[data-test="offline-retry"]').trigger('click');
        await settle();
        expect(w.find('[data-test="offline-banner"]').exists()).toBe(false);
    });

    it('shows an update notice and dismisses it for the session', async () => {
        const { w } = await bootToWorkbench();
        backend.emit('update:available', {
            update_available: true,
            latest_version: '3.0.0',
            current_version: '2.9.1',
            notice: '',
            download_url: '',
            download_page_url: '/download',
        });
        await settle();
        expect(w.find('[data-test="update-notice"]').text()).toContain('发现新版本 v3.0.0');
        await w.find('[data-test="update-dismiss"]').trigger('click');
        await settle();
        expect(backend.called('updatecheck.Service.DismissUpdateForSession')).toEqual([['3.0.0']]);
        expect(w.find('[data-test="update-notice"]').exists()).toBe(false);
    });

    it('offers to upload a copied image and goes to the upload page after queuing it', async () => {
        const { router } = await bootToWorkbench('/files');
        backend.emit('clipboard:image_detected', { sequence: 12, prompt: true });
        await settle();
        const confirm = document.querySelector<HTMLButtonElement>('.el-message-box__btns .el-button--primary');
        expect(confirm?.textContent?.trim()).toBe('上传');
        confirm?.click();
        await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/upload'), WAIT);
        expect(backend.called('clipboard.Service.UploadClipboardImage')).toHaveLength(1);
        expect(toasts('success')).toContain('已加入上传队列');
    });

    it('follows a sign-out and a sign-in made by the command line', async () => {
        const { w, router } = await bootToWorkbench('/files');
        backend.emit('auth:session_changed', { logged_in: false, username: '' });
        await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/login'), WAIT);
        await settle();
        expect(w.find('[data-test="workbench"]').exists()).toBe(false);

        backend.emit('auth:session_changed', { logged_in: true, username: 'merchant42' });
        await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/upload'), WAIT);
    });

    it('signs out from the top bar back to the gate window', async () => {
        const { w, router } = await bootToWorkbench();
        await w.find('[data-test="logout"]').trigger('click');
        await settle();
        const confirm = document.querySelector<HTMLButtonElement>('.el-message-box__btns .el-button--danger');
        expect(document.querySelector('.el-message-box__message')?.textContent).toContain('me****2');
        confirm?.click();
        await vi.waitFor(() => expect(backend.called('app.App.EnterGateWindow')).toHaveLength(2), WAIT);
        expect(toasts('success')).toContain('已退出账号');
        expect(backend.called('auth.Service.Logout')).toHaveLength(1);
        expect(router.currentRoute.value.path).toBe('/login');
        expect(w.find('[data-test="workbench"]').exists()).toBe(false);
    });

    it('keeps the upload view while another view shows: deaf to events and keys there, up to date again on return', async () => {
        const task = (id: number, status = 'done') => ({ id, local_path: `/p/${id}.png`, file_name: `${id}.png`, status, progress: 100 });
        let tasks = [task(2), task(1)];
        Object.assign(backend.handlers, {
            'upload.Service.ListTasks': () => tasks,
            'upload.Service.WaitingCount': () => tasks.filter((t) => t.status === 'waiting').length,
            'upload.Service.QueueSummary': () => ({}),
            'upload.Service.LocalThumb': (path: string) => `data:image/jpeg;base64,${btoa(path)}`,
            'files.Service.FolderTree': () => [],
            'clipboard.Service.PasteToWaitingQueue': () => ({ success: true, count: 1 }),
        });
        const { w, router } = await bootToWorkbench('/upload');
        const rows = () => Array.from(document.querySelectorAll<HTMLElement>('[data-test="task"]'));
        expect(rows().map((row) => row.dataset.taskId)).toEqual(['2', '1']);
        const kept = rows()[0];

        await router.push('/about');
        await settle();
        expect(w.find('[data-test="upload-view"]').exists()).toBe(false);
        const before = backend.calls.length;
        backend.emit('upload:queue_changed', { waiting: 1 });
        backend.emit('window:file-drop', { x: 0, y: 0, paths: ['/d/a.png'] });
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true }));
        await settle();
        expect(backend.calls.slice(before).filter((c) => !c.method.startsWith('auth.'))).toEqual([]);

        // A task queued meanwhile: the kept rows show at once, the new one once the list is read again.
        tasks = [task(3, 'waiting'), ...tasks];
        await router.push('/upload');
        await settle(1);
        expect(rows()[0]).toBe(kept);
        await vi.waitFor(() => expect(rows().map((row) => row.dataset.taskId)).toEqual(['3', '2', '1']), WAIT);
        expect(w.find('[data-test="upload-waiting-count"]').text()).toContain('1');
        expect(backend.called('upload.Service.LocalThumb')).toEqual([['/p/2.png'], ['/p/1.png'], ['/p/3.png']]);
    });
});
