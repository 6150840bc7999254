import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import HtmlImportView from '@/views/HtmlImportView.vue';
import { setLanguage } from '@/i18n';
import { layout } from '@/stores/layout';
import { installFakeBackend, settle, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithPlugins, tearDownView, toasts } from '@/testing/mountApp';

const U = ['https://img.shop.cn/a/1.jpg', 'http://img.shop.cn/a/2.png', 'https://cdn.other.com/3.webp'];
const HTML = `<p><img src="${U[0]}"><img src="//img.shop.cn/a/2.png"></p><div style="background:url(${U[2]})"></div>`;

let backend: FakeBackend;
let wrapper: VueWrapper | undefined;

function items(urls: string[]) {
    return urls.map((url) => ({ url, basename: url.slice(url.lastIndexOf('/') + 1) }));
}

function standardBackend(): FakeBackend {
    return installFakeBackend({
        'files.Service.FolderTree': () => [{ id: 5, folder_name: 'Shop', children: [{ id: 9, folder_name: 'Detail' }] }],
        'upload.Service.RemoteURLCapability': () => ({ enabled: true, reason: 'ok', message: '', soft_suggest: 200 }),
        'settings.Service.GetSettings': () => ({ default_parent_id: 9 }),
        'upload.Service.ParseHtmlImport': () => ({ urls: U, items: items(U), count: U.length }),
        'upload.Service.LocalThumb': (path: string) => `data:image/png;base64,${btoa(path)}`,
        'upload.Service.StartRemoteURLList': (urls: string[]) => ({ success: true, total: urls.length }),
        'upload.Service.CancelRemoteURLBatch': () => ({ success: true }),
        'upload.Service.PickFiles': () => ['D:\\Photos\\1.jpg', 'D:\\Photos\\2.png'],
        'upload.Service.MatchLocalPathsByBasename': () => ({ success: true, map: { '1.jpg': 'D:\\Photos\\1.jpg', '2.png': 'D:\\Photos\\2.png' }, count: 2 }),
        'upload.Service.EnqueueMatchedPaths': () => ({ success: true, count: 0, tasks: [] }),
        'upload.Service.ListTasks': () => [],
    });
}

async function open(): Promise<VueWrapper> {
    wrapper = mountWithPlugins(HtmlImportView, { attachTo: document.body });
    await settle();
    return wrapper;
}

async function click(w: VueWrapper, name: string): Promise<void> {
    await w.find(`[data-test="${name}"]`).trigger('click');
    await settle();
}

async function analysed(urls = U): Promise<VueWrapper> {
    backend.handlers['upload.Service.ParseHtmlImport'] = () => ({ urls, items: items(urls), count: urls.length });
    const w = await open();
    await w.find('textarea[data-test="import-html"]').setValue(HTML);
    await click(w, 'import-analyze');
    return w;
}

const rowStatuses = (w: VueWrapper) => w.findAll('[data-test="import-row"]').map((r) => r.attributes('data-status'));
const statusTexts = (w: VueWrapper) => w.findAll('[data-test="import-row-status"]').map((r) => r.text());
const isDisabled = (w: VueWrapper, name: string) => w.find(`[data-test="${name}"]`).attributes('disabled') !== undefined;
const progress = (w: VueWrapper) => (w.find('[data-test="import-progress"]').exists() ? w.find('[data-test="import-progress"]').text() : '');

/** Pasted addresses must never reach an <img>: only thumbnails of local files, as data: addresses. */
function expectOnlyLocalImages(): void {
    for (const img of Array.from(document.querySelectorAll('img'))) expect(img.getAttribute('src') ?? '').toMatch(/^data:image\//);
}

beforeEach(() => {
    setLanguage('zh-CN');
    layout.value = 'standard';
    backend = standardBackend();
});

afterEach(tearDownView);

describe('HtmlImportView', () => {
    it('opens with the folder tree, the default folder and the analysed rows, loading no pasted address', async () => {
        layout.value = 'compact';
        const w = await analysed();
        expect(backend.called('upload.Service.ParseHtmlImport')).toEqual([[HTML, '']]);
        expect(w.findAll('[data-test="import-row"]').map((r) => r.attributes('data-url'))).toEqual(U);
        expect(rowStatuses(w)).toEqual(['pending', 'pending', 'pending']);
        expect(w.find('[data-test="import-summary"]').text()).toBe('共 3 条 · 勾选 3 · 成功 0');
        expect(toasts('success')).toContain('共解析到 3 个图片链接');
        expect(w.findAll('.el-col-md-24')).toHaveLength(2);
        expect(w.find('[data-test="import-capability-alert"]').exists()).toBe(false);
        expect(isDisabled(w, 'import-replace')).toBe(true);
        expect(isDisabled(w, 'import-upload-matched')).toBe(true);
        expect(backend.called('upload.Service.LocalThumb')).toEqual([]);
        expect(document.querySelectorAll('img')).toHaveLength(0);
        expect(w.find('[data-test="import-folder-select"]').text()).toContain('└ Detail');
        const labels = Array.from(document.querySelectorAll('.el-select-dropdown__item')).map((e) => e.textContent?.replace(/^[ \n]+|[ \n]+$/g, ''));
        expect(labels).toEqual(['根目录', 'Shop', '\u3000└ Detail']);
    });

    it.each([
        [{ enabled: false, reason: 'not_vip', message: 'x' }, '远程转存需要 VIP。分析与本地对照上传仍可使用。'],
        [{ enabled: false, reason: 'site_disabled', message: 'x' }, '站点未开启远程上传，请联系管理员。分析与本地对照上传仍可使用。'],
        [{ enabled: false, reason: '', message: '未连接站点' }, '未连接站点'],
        ['throws', '远程转存暂不可用。分析与本地对照上传仍可使用。'],
    ])('explains why remote transfer is unavailable: %j', async (answer, title) => {
        backend.handlers['upload.Service.RemoteURLCapability'] = () => {
            if (answer === 'throws') throw new Error('offline');
            return answer;
        };
        const w = await analysed();
        expect(w.find('[data-test="import-capability-alert"]').text()).toBe(title);
        expect(isDisabled(w, 'import-remote')).toBe(true);
    });

    it('follows a remote transfer row by row and ends only when its own uploads are over', async () => {
        const w = await analysed();
        await click(w, 'import-remote');
        expect(backend.called('upload.Service.StartRemoteURLList')).toEqual([[U, 9, true]]);
        expect(isDisabled(w, 'import-analyze')).toBe(true);
        expect(w.find('textarea[data-test="import-html"]').attributes('disabled')).toBeDefined();
        expect(progress(w)).toBe('正在本机下载…');

        U.forEach((url, index) => backend.emit('remote_url:item', { url, index, status: 'downloading' }));
        backend.emit('remote_url:item', { url: U[1], index: 1, status: 'failed', code: 'forbidden', error: '源站拒绝访问 (403)' });
        backend.emit('remote_url:item', { url: U[0], index: 0, status: 'downloaded', path: '/cache/remote_url/1_1.jpg' });
        backend.emit('remote_url:progress', { phase: 'download', done: 2, total: 3, ok: 1, fail: 1 });
        await settle();
        expect(rowStatuses(w)).toEqual(['downloading', 'fail', 'downloading']);
        expect(statusTexts(w)[1]).toBe('失败 · 源站拒绝访问 (403)');
        expect(progress(w)).toBe('下载进度 2/3（成功 1 / 失败 1）');
        expect(backend.called('upload.Service.LocalThumb')).toEqual([['/cache/remote_url/1_1.jpg']]);
        expect(w.find('[data-test="import-row-thumb"]').attributes('src')).toMatch(/^data:image\/png/);
        expect(w.findAll('[data-test="import-row-local"]').map((e) => e.text())).toEqual(['未匹配', '未匹配', '未匹配']);

        backend.emit('remote_url:item', { url: U[0], index: 0, status: 'queued_upload', task_id: 41, path: '/cache/remote_url/1_1.jpg' });
        backend.emit('remote_url:item', { url: U[2], index: 2, status: 'queued_upload', task_id: 42, path: '/cache/remote_url/2_3.webp' });
        backend.emit('remote_url:complete', { success: true, ok: 2, fail: 1, enqueued: 2 });
        backend.emit('upload:complete', { id: 41, external_link: 'https://k.net/i/41.jpg', direct_link: 'https://k.net/d/41.jpg' });
        await settle();
        expect(rowStatuses(w)).toEqual(['ok', 'fail', 'uploading']);
        expect(progress(w)).toBe('正在上传…');
        expect(w.find('[data-test="import-cancel"]').exists()).toBe(false);
        expect(isDisabled(w, 'import-analyze')).toBe(true);

        // The user's other uploads finish: the queue is idle, yet task 42 still runs.
        backend.handlers['upload.Service.ListTasks'] = () => [{ id: 42, status: 'uploading' }, { id: 7, status: 'done' }];
        backend.emit('upload:complete', { id: 7, external_link: 'https://k.net/i/7.jpg' });
        backend.emit('upload:queue_idle', true);
        await settle();
        expect(backend.called('upload.Service.ListTasks')).toHaveLength(1);
        expect(isDisabled(w, 'import-analyze')).toBe(true);
        expect(rowStatuses(w)).toEqual(['ok', 'fail', 'uploading']);

        backend.emit('upload:failed', { id: 42, error: '容量不足', fileName: '2_3.webp' });
        await settle();
        expect(isDisabled(w, 'import-analyze')).toBe(false);
        expect(progress(w)).toBe('');
        expect(toasts('success')).toContain('完成：成功 1，失败 2');
        expect(statusTexts(w)[2]).toBe('失败 · 容量不足');
        expect(toasts('success')).not.toContain('本机拉取完成：成功 2，失败 1');

        const link = w.find('[data-test="import-row-link"]');
        expect(link.text()).toBe('https://k.net/i/41.jpg');
        await link.trigger('click');
        await settle();
        expect(backend.called('runtime.BrowserOpenURL')).toEqual([['https://k.net/i/41.jpg']]);
        expectOnlyLocalImages();
    });

    it.each([
        ['refused', () => ({ success: false, message: '已有远程转存任务进行中，请先取消或等待完成' }), '已有远程转存任务进行中，请先取消或等待完成'],
        ['refused without a reason', () => ({ success: false }), '远程转存启动失败'],
        [
            'failed',
            () => {
                throw new Error('bridge unavailable');
            },
            'bridge unavailable',
        ],
    ])('ends a %s start at once and fails its rows', async (_name, answer, message) => {
        backend.handlers['upload.Service.StartRemoteURLList'] = answer;
        const w = await analysed();
        await click(w, 'import-remote');
        expect(toasts('error')).toContain(message);
        expect(isDisabled(w, 'import-analyze')).toBe(false);
        expect(progress(w)).toBe('');
        expect(statusTexts(w)).toEqual(U.map(() => `失败 · ${message}`));
    });

    it('cancels the downloads and ignores the batch once it reports', async () => {
        const w = await analysed();
        await click(w, 'import-remote');
        backend.emit('remote_url:item', { url: U[0], index: 0, status: 'downloading' });
        await click(w, 'import-cancel');
        expect(backend.called('upload.Service.CancelRemoteURLBatch')).toHaveLength(1);
        expect(progress(w)).toBe('已取消');
        expect(rowStatuses(w)).toEqual(['fail', 'fail', 'fail']);
        expect(isDisabled(w, 'import-remote')).toBe(false);
        backend.emit('remote_url:complete', { success: true, cancelled: true, ok: 0, fail: 3 });
        await settle();
        expect(toasts('info')).toEqual([]);
    });

    it('sends only the selected rows, and refuses more than 500 before calling', async () => {
        const w = await analysed();
        const box = w.findAll('[data-test="import-row"]')[1].element.closest('tr')?.querySelector<HTMLInputElement>('input[type="checkbox"]');
        box?.click();
        await settle();
        expect(w.find('[data-test="import-summary"]').text()).toBe('共 3 条 · 勾选 2 · 成功 0');
        await click(w, 'import-remote');
        expect(backend.called('upload.Service.StartRemoteURLList')).toEqual([[[U[0], U[2]], 9, true]]);
        wrapper?.unmount();

        const many = Array.from({ length: 501 }, (_, i) => `https://img.shop.cn/p/${i}.jpg`);
        const big = await analysed(many);
        await click(big, 'import-remote');
        expect(toasts('warning')).toContain('单次最多 500 条，请分批');
        expect(backend.called('upload.Service.StartRemoteURLList')).toHaveLength(1);
        expect(isDisabled(big, 'import-analyze')).toBe(false);
    });

    it('uploads the matched files as their own tasks, applying a result that beats the reply', async () => {
        const w = await analysed();
        await click(w, 'import-match-files');
        expect(backend.called('upload.Service.MatchLocalPathsByBasename')).toEqual([[['D:\\Photos\\1.jpg', 'D:\\Photos\\2.png']]]);
        expect(toasts('success')).toContain('已匹配 2 个本地文件');
        expect(rowStatuses(w)).toEqual(['matched', 'matched', 'pending']);
        expect(w.findAll('[data-test="import-row-local"]').map((e) => e.text())).toEqual(['1.jpg', '2.png', '未匹配']);
        expect(backend.called('upload.Service.LocalThumb')).toEqual([['D:\\Photos\\1.jpg'], ['D:\\Photos\\2.png']]);

        backend.handlers['upload.Service.EnqueueMatchedPaths'] = () => {
            backend.emit('upload:complete', { id: 31, external_link: 'https://k.net/i/31.jpg', direct_link: '' });
            return {
                success: true,
                count: 2,
                tasks: [
                    { task_id: 31, local_path: 'd:/photos/1.jpg', file_name: '1.jpg' },
                    { task_id: 32, local_path: 'D:/Photos/2.png', file_name: '2.png' },
                ],
            };
        };
        await click(w, 'import-upload-matched');
        expect(backend.called('upload.Service.EnqueueMatchedPaths')).toEqual([[['D:\\Photos\\1.jpg', 'D:\\Photos\\2.png'], 9, true]]);
        expect(backend.called('upload.Service.StartUpload')).toEqual([]);
        expect(rowStatuses(w)).toEqual(['ok', 'uploading', 'pending']);
        expect(isDisabled(w, 'import-analyze')).toBe(true);

        backend.emit('upload:failed', { id: 32, error: '', fileName: '2.png' });
        await settle();
        expect(toasts('success')).toContain('完成：成功 1，失败 1');
        expect(isDisabled(w, 'import-analyze')).toBe(false);

        // Matching again leaves the uploaded row alone and offers the failed one again.
        await click(w, 'import-match-files');
        expect(rowStatuses(w)).toEqual(['ok', 'matched', 'pending']);

        await click(w, 'import-replace');
        const result = w.find('textarea[data-test="import-result-html"]');
        expect((result.element as HTMLTextAreaElement).value).toBe(HTML.replace(U[0], 'https://k.net/i/31.jpg'));
        await click(w, 'import-copy-links');
        expect(backend.called('runtime.ClipboardSetText')).toEqual([['https://k.net/i/31.jpg']]);
        expect(toasts('success')).toContain('已复制');
        backend.handlers['runtime.ClipboardSetText'] = () => {
            throw new Error('no clipboard');
        };
        await click(w, 'import-copy-html');
        expect(toasts('error')).toContain('复制失败');
        expectOnlyLocalImages();
    });

    it('keeps the rows matched when the queue refuses the files', async () => {
        backend.handlers['upload.Service.EnqueueMatchedPaths'] = () => ({ success: false, message: '队列已满' });
        const w = await analysed();
        await click(w, 'import-match-files');
        await click(w, 'import-upload-matched');
        expect(toasts('error')).toContain('队列已满');
        expect(rowStatuses(w)).toEqual(['matched', 'matched', 'pending']);
        expect(isDisabled(w, 'import-analyze')).toBe(false);
        expect(progress(w)).toBe('');
    });

    it('stops listening to the backend when it is left', async () => {
        const w = await analysed();
        await click(w, 'import-remote');
        w.unmount();
        wrapper = undefined;
        backend.emit('remote_url:complete', { success: true, ok: 3, fail: 0, enqueued: 0 });
        backend.emit('upload:queue_idle', true);
        await settle();
        expect(toasts('success')).not.toContain('本机拉取完成：成功 3，失败 0');
        expect(backend.called('upload.Service.ListTasks')).toEqual([]);
    });
});
