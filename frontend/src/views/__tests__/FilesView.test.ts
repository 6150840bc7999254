import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import FilesView from '@/views/FilesView.vue';
import { setLanguage } from '@/i18n';
import type { FileItem } from '@/bridge/types';
import { layout } from '@/stores/layout';
import { installFakeBackend, settle, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithShell, tearDownView, toasts } from '@/testing/mountApp';

let backend: FakeBackend;
// The site's folder 5: 45 files, newest first, 20 to a page.
let library: FileItem[];

function file(n: number, fields: Partial<FileItem> = {}): FileItem {
    return {
        file_id: `f${n}`,
        file_name_all: `main-${n}.jpg`,
        file_size_bytes: 1536,
        file_time: '2024-03-01 10:00:00',
        is_image: true,
        storage_type: 'r2',
        thumbs_ready: 0,
        thumb_url: `https://cdn.test/t/${n}`,
        file_view_url: `/file/f${n}`,
        ...fields,
    };
}

function standardBackend(): FakeBackend {
    library = Array.from({ length: 45 }, (_, i) => file(45 - i));
    return installFakeBackend({
        'files.Service.FolderTree': () => ({ tree: [{ id: 5, folder_name: 'Shop', children: [{ id: 8, folder_name: 'Summer' }] }] }),
        'files.Service.ListFiles': (folder: number, keyword: string, page: number) => {
            const all = folder === 5 ? library.filter((f) => f.file_name_all!.includes(keyword.trim())) : [];
            return { files: all.slice((page - 1) * 20, page * 20), total: all.length, page, page_size: 20 };
        },
        'files.Service.ShareLinks': (id: string) => ({ direct_link: `https://cdn.test/${id}.jpg`, short_link: `https://s.test/${id}` }),
    });
}

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));
const rowIds = () => $$('[data-test="files-row"]').map((e) => e.dataset.fileId);

async function open(at = '/files?folder_id=5') {
    const mounted = await mountWithShell(FilesView, at);
    await vi.waitFor(() => expect(backend.called('files.Service.ListFiles').length).toBeGreaterThan(0), WAIT);
    await settle();
    return mounted;
}

async function click(selector: string): Promise<void> {
    const element = $(selector);
    if (!element) throw new Error(`no element ${selector}`);
    element.click();
    await settle();
}

function rightClick(selector: string, x: number, y: number): void {
    $(selector)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
}

async function choose(fileId: string, action: string): Promise<void> {
    await click(`[data-test="files-row-more"][data-file-id="${fileId}"]`);
    await click(`[data-test="files-menu-item"][data-action="${action}"]`);
}

// The newest message box: one that is closing may still be in the document.
const lastOf = (selector: string) => $$(selector).at(-1) ?? null;

async function confirmBox(): Promise<void> {
    await vi.waitFor(() => expect(lastOf('.el-message-box__btns .el-button--primary')).not.toBeNull(), WAIT);
    lastOf('.el-message-box__btns .el-button--primary')!.click();
    await settle();
}

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    localStorage.clear();
    backend = standardBackend();
});

afterEach(() => {
    tearDownView();
    document.body.innerHTML = '';
});

describe('FilesView', () => {
    it('lists the folder of the route, searches on Enter only, and pages', async () => {
        await open();
        expect(backend.called('files.Service.ListFiles')).toEqual([[5, '', 1]]);
        expect(rowIds()).toHaveLength(20);
        expect($('[data-test="files-folder"][data-folder-id="5"]')?.classList).toContain('is-current');
        expect($('[data-test="files-row"][data-file-id="f45"]')?.textContent).toContain('main-45.jpg');

        const input = $('input[data-test="files-search"]') as HTMLInputElement;
        input.value = 'main-4';
        input.dispatchEvent(new Event('input'));
        await settle();
        expect(backend.called('files.Service.ListFiles')).toHaveLength(1);
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await vi.waitFor(() => expect(backend.called('files.Service.ListFiles').at(-1)).toEqual([5, 'main-4', 1]), WAIT);
        await settle();
        expect(rowIds()).toEqual(['f45', 'f44', 'f43', 'f42', 'f41', 'f40', 'f4']);

        // Clearing the box changes nothing until the next Enter.
        input.value = '';
        input.dispatchEvent(new Event('input'));
        await settle();
        expect(backend.called('files.Service.ListFiles')).toHaveLength(2);
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await vi.waitFor(() => expect(backend.called('files.Service.ListFiles').at(-1)).toEqual([5, '', 1]), WAIT);
        await settle();
        await click('[data-test="files-pager"] .btn-next');
        expect(backend.called('files.Service.ListFiles').at(-1)).toEqual([5, '', 2]);
        expect(rowIds()[0]).toBe('f25');
    });

    it('opens a folder from the tree, and in the compact layout from the drop-down', async () => {
        await open();
        await click('[data-test="files-folder"][data-folder-id="8"]');
        expect(backend.called('files.Service.ListFiles').at(-1)).toEqual([8, '', 1]);
        expect($('[data-test="files-folder"][data-folder-id="8"]')?.classList).toContain('is-current');

        layout.value = 'compact';
        await settle();
        expect($('[data-test="files-tree"]')).toBeNull();
        const labels = $$('.el-select-dropdown__item').map((e) => e.textContent);
        expect(labels).toEqual(['Root', 'Shop', '\u3000└ Summer']);
        $$('.el-select-dropdown__item')[1].click();
        await settle();
        expect(backend.called('files.Service.ListFiles').at(-1)).toEqual([5, '', 1]);
        expect($$('[data-test="files-cards"] [data-test="files-row"]')).toHaveLength(20);
    });

    describe('focusing a file from the route', () => {
        it('highlights a file on the first page and selects it alone', async () => {
            await open('/files?folder_id=5&file_id=f40&focus_name=main-40.jpg');
            await vi.waitFor(() => expect($('.files-row--focus [data-test="files-row"]')?.dataset.fileId).toBe('f40'), WAIT);
            expect(backend.called('files.Service.ListFiles')).toEqual([[5, '', 1]]);
            expect($('[data-test="files-batch-count"]')?.textContent).toBe('1 selected');
        });

        it('finds a file on a later page by its name', async () => {
            await open('/files?folder_id=5&file_id=f3&focus_name=main-3.jpg');
            await vi.waitFor(() => expect($('.files-row--focus [data-test="files-row"]')?.dataset.fileId).toBe('f3'), WAIT);
            expect(backend.called('files.Service.ListFiles')).toEqual([[5, '', 1], [5, 'main-3.jpg', 1]]);
            expect(($('input[data-test="files-search"]') as HTMLInputElement).value).toBe('main-3.jpg');
        });

        it('warns when the file is nowhere in the folder and selects nothing', async () => {
            const { router } = await open('/files?folder_id=5');
            await router.push('/files?folder_id=5&file_id=gone&focus_name=gone.jpg');
            await vi.waitFor(() => expect(toasts('warning')).toContain('File not found in this folder'), WAIT);
            expect(backend.called('files.Service.ListFiles').slice(1)).toEqual([[5, '', 1], [5, 'gone.jpg', 1], [5, '', 1]]);
            expect($('.files-row--focus')).toBeNull();
            expect($('[data-test="files-batch-bar"]')).toBeNull();
        });
    });

    it('opens its own menu at the pointer, kept in the window, and closes it on Escape, scrolling and presses outside', async () => {
        await open();
        Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
        rightClick('[data-test="files-row"][data-file-id="f45"]', 950, 100);
        await settle();
        const menu = $('[data-test="files-context-menu"]')!;
        expect([menu.style.left, menu.style.top]).toEqual(['812px', '100px']);
        expect($$('[data-test="files-menu-item"]').map((e) => e.textContent?.trim())).toEqual([
            'View Details', 'Get Links', 'Markdown Link', 'E-commerce size', 'Generate edge thumbs', 'Force rematerialize',
            'Move', 'Show thumbnails', 'Rename', 'Delete',
        ]);

        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        await settle();
        expect($('[data-test="files-context-menu"]')).toBeNull();

        rightClick('[data-test="files-folder"][data-folder-id="0"]', 10, 10);
        await settle();
        expect($$('[data-test="files-menu-item"]').map((e) => e.dataset.action)).toEqual(['openFolder']);
        $('[data-test="files-context-menu"]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        await settle();
        expect($('[data-test="files-context-menu"]')).not.toBeNull();
        document.body.dispatchEvent(new Event('scroll'));
        await settle();
        expect($('[data-test="files-context-menu"]')).toBeNull();

        rightClick('[data-test="files-folder"][data-folder-id="8"]', 10, 10);
        await settle();
        expect($$('[data-test="files-menu-item"]').map((e) => e.dataset.action)).toEqual(['openFolder', 'renameFolder']);
        document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        await settle();
        expect($('[data-test="files-context-menu"]')).toBeNull();
    });

    it('keeps the thumbnail choice in local storage and shows the icon where an image fails', async () => {
        await open();
        expect($$('img[data-test="files-thumb"]')).toHaveLength(0);
        await choose('f45', 'toggleThumbs');
        expect(localStorage.getItem('korvex_files_show_thumbs')).toBe('1');
        const images = $$('img[data-test="files-thumb"]');
        expect(images).toHaveLength(20);
        expect(images[0].getAttribute('loading')).toBe('lazy');
        images[0].dispatchEvent(new Event('error'));
        await settle();
        expect($$('img[data-test="files-thumb"]')).toHaveLength(19);
        expect($('[data-test="files-row"][data-file-id="f45"] [data-test="files-thumb-icon"]')).not.toBeNull();
        await choose('f44', 'toggleThumbs');
        expect(localStorage.getItem('korvex_files_show_thumbs')).toBe('0');
        expect($$('img[data-test="files-thumb"]')).toHaveLength(0);
    });

    it('copies a Markdown image of a picture through the shell clipboard', async () => {
        backend.handlers['runtime.ClipboardSetText'] = () => null;
        library[0] = file(45, { file_name_all: 'shot [1].png' });
        await open();
        await choose('f45', 'markdown');
        await vi.waitFor(() => expect(toasts('success')).toContain('Copied'), WAIT);
        expect(backend.called('runtime.ClipboardSetText')).toEqual([['![shot [1\\].png](https://cdn.test/f45.jpg)']]);
    });

    it('materializes only the selected edge images and reports failures as a warning', async () => {
        library[0] = file(45, { file_name_all: 'manual.pdf', is_image: false });
        library[1] = file(44, { storage_type: 'S3' });
        backend.handlers['files.Service.MaterializeThumbs'] = () => ({ status: 'done', failed: 1, message: ' 1 failed ' });
        await open();
        for (const id of ['f45', 'f44', 'f43', 'f42']) await click(`.el-table__row:has([data-file-id="${id}"]) .el-checkbox`);
        await click('[data-test="files-batch-materialize"]');
        expect($('.el-message-box__message')?.textContent).toContain('Run “Generate edge thumbs” on selected image(s)?');
        await confirmBox();
        await vi.waitFor(() => expect(toasts('warning')).toContain('1 failed'), WAIT);
        expect(backend.called('files.Service.MaterializeThumbs')).toEqual([[['f43', 'f42'], false]]);
    });

    it('asks before deleting, and renames only to a new name', async () => {
        backend.handlers['files.Service.DeleteFiles'] = () => null;
        backend.handlers['files.Service.RenameFile'] = () => null;
        await open();
        await choose('f45', 'delete');
        expect($('.el-message-box__message')?.textContent).toContain('Move "main-45.jpg" to recycle bin?');
        await confirmBox();
        await vi.waitFor(() => expect(backend.called('files.Service.DeleteFiles')).toEqual([[['f45']]]), WAIT);

        await choose('f44', 'rename');
        await confirmBox();
        await settle();
        expect(backend.called('files.Service.RenameFile')).toEqual([]);
        await choose('f44', 'rename');
        const input = lastOf('.el-message-box__input input') as HTMLInputElement;
        input.value = '  new.jpg ';
        input.dispatchEvent(new Event('input'));
        await confirmBox();
        await vi.waitFor(() => expect(backend.called('files.Service.RenameFile')).toEqual([['f44', 'new.jpg']]), WAIT);
    });

    describe('the links dialog', () => {
        async function openLinks(ids: string[]): Promise<void> {
            for (const id of ids) await click(`.el-table__row:has([data-file-id="${id}"]) .el-checkbox`);
            await click('[data-test="files-batch-links"]');
            await vi.waitFor(() => expect($('[data-test="files-links-dialog"]') && !$('[data-test="files-links-loading"]')).toBe(true), WAIT);
        }
        const output = () => ($('textarea[data-test="files-links-output"]') as HTMLTextAreaElement).value;
        async function exportTab(): Promise<void> {
            await click('[data-test="files-links-tabs"] #tab-export');
            await vi.waitFor(() => expect($('[data-choice="csv"]')).not.toBeNull(), WAIT);
        }

        it('fetches the files one after another and shows a failed one in place', async () => {
            backend.handlers['files.Service.ShareLinks'] = (id: string) => {
                if (id === 'f44') throw new Error('file not found');
                return { direct_link: `https://cdn.test/${id}.jpg` };
            };
            await open();
            await openLinks(['f45', 'f44']);
            expect(backend.called('files.Service.ShareLinks')).toEqual([['f45'], ['f44']]);
            expect($('.files-links .el-dialog__title')?.textContent).toBe('Batch links (2 files)');
            expect(output()).toBe('文件名: main-45.jpg\n直链地址: https://cdn.test/f45.jpg\n\n# main-44.jpg\nfile not found');
        });

        it('shows only the no-link message when every file fails', async () => {
            backend.handlers['files.Service.ShareLinks'] = () => {
                throw new Error('boom');
            };
            await open();
            await openLinks(['f45']);
            await vi.waitFor(() => expect($('[data-test="files-links-empty"]')?.textContent).toBe('No link available to copy'), WAIT);
            expect($('[data-test="files-links-tabs"]')).toBeNull();
        });

        it('exports through the backend exactly the text it shows', async () => {
            backend.handlers['files.Service.ExportLinks'] = () => 'copied';
            await open();
            await openLinks(['f45', 'f44']);
            await exportTab();
            await click('[data-choice="markdown"] input');
            expect(output()).toBe('![main-45.jpg](https://cdn.test/f45.jpg)\n![main-44.jpg](https://cdn.test/f44.jpg)');
            await click('[data-test="files-links-copy"]');
            await vi.waitFor(() => expect(toasts('success')).toContain('Copied'), WAIT);
            expect(backend.called('files.Service.ExportLinks')).toEqual([
                ['markdown', ['main-45.jpg', 'main-44.jpg'], ['https://cdn.test/f45.jpg', 'https://cdn.test/f44.jpg']],
            ]);
        });

        it('shows and copies the CSV export with its header line', async () => {
            backend.handlers['runtime.ClipboardSetText'] = () => null;
            await open();
            await openLinks(['f45', 'f44']);
            await exportTab();
            await click('[data-choice="csv"] input');
            const csv = 'filename,url\nmain-45.jpg,https://cdn.test/f45.jpg\nmain-44.jpg,https://cdn.test/f44.jpg';
            expect(output()).toBe(csv);
            await click('[data-test="files-links-copy"]');
            await vi.waitFor(() => expect(toasts('success')).toContain('Copied'), WAIT);
            expect(backend.called('runtime.ClipboardSetText')).toEqual([[csv]]);
            expect(backend.called('files.Service.ExportLinks')).toEqual([]);
        });

        it('falls back to the page clipboard when the desktop one refuses, and says so only when a copy happened', async () => {
            backend.handlers['files.Service.ExportLinks'] = () => {
                throw new Error('复制到剪贴板失败：clipboard held');
            };
            const writeText = vi.fn(async () => undefined);
            Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
            await open();
            await openLinks(['f45']);
            await exportTab();
            await click('[data-test="files-links-copy"]');
            await vi.waitFor(() => expect(toasts('success')).toContain('Copied'), WAIT);
            expect(writeText).toHaveBeenCalledWith('main-45.jpg\thttps://cdn.test/f45.jpg');

            writeText.mockRejectedValue(new Error('not allowed'));
            await click('[data-test="files-links-copy"]');
            await vi.waitFor(() => expect(toasts('error')).toContain('Copy to clipboard failed: clipboard held'), WAIT);
            expect(toasts('success')).toEqual(['Copied']);
            Reflect.deleteProperty(navigator, 'clipboard');
        });
    });

    it('moves the selection to the folder chosen in the dialog', async () => {
        backend.handlers['files.Service.BatchMove'] = () => null;
        await open();
        for (const id of ['f45', 'f43']) await click(`.el-table__row:has([data-file-id="${id}"]) .el-checkbox`);
        await click('[data-test="files-batch-move"]');
        expect($('[data-test="files-move-tree"] .is-current')?.dataset.folderId).toBe('5');
        await click('[data-test="files-move-tree"] [data-folder-id="8"]');
        await click('[data-test="files-move-confirm"]');
        await vi.waitFor(() => expect(backend.called('files.Service.BatchMove')).toEqual([[['f45', 'f43'], 8]]), WAIT);
        await vi.waitFor(() => expect(toasts('success')).toContain('Moved successfully'), WAIT);
        expect($('[data-test="files-batch-bar"]')).toBeNull();
    });
});
