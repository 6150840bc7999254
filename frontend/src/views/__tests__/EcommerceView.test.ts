import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Router } from 'vue-router';
import EcommerceView from '@/views/EcommerceView.vue';
import { setLanguage } from '@/i18n';
import type { ImageVariant } from '@/bridge/types';
import { connection } from '@/stores/connection';
import { layout } from '@/stores/layout';
import { installFakeBackend, settle, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithShell, tearDownView, toasts } from '@/testing/mountApp';
import { variant } from '@/views/ecommerce/__tests__/fixtures';

let backend: FakeBackend;
let rows: ImageVariant[];
let total: number;
let router: Router;

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));

async function click(selector: string | HTMLElement): Promise<void> {
    const element = typeof selector === 'string' ? $(selector) : selector;
    if (!element) throw new Error(`no element ${String(selector)}`);
    element.click();
    await settle();
}

async function open(): Promise<void> {
    const mounted = await mountWithShell(EcommerceView, '/login');
    router = mounted.router;
    await settle();
}

/** The items of the row menu that opens from the "more" button of the row or card at `index`. */
async function openRowMenu(index: number): Promise<HTMLElement[]> {
    await click($$('[data-test="ecommerce-row-more"]')[index]);
    await vi.waitFor(() => expect($$('[data-test="ecommerce-row-menu"] .el-dropdown-menu__item').length).toBeGreaterThan(0), WAIT);
    return $$('[data-test="ecommerce-row-menu"] .el-dropdown-menu__item');
}

const itemState = (items: HTMLElement[]) => items.map((i) => `${i.textContent?.trim()}${i.classList.contains('is-disabled') ? ' (off)' : ''}`);

async function confirmBox(): Promise<string> {
    await vi.waitFor(() => expect($('.el-message-box__message')).not.toBeNull(), WAIT);
    const text = $('.el-message-box__message')?.textContent?.trim() ?? '';
    await click('.el-message-box__btns .el-button--primary');
    return text;
}

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    connection.offline = false;
    rows = [
        variant(11, { status: 'ready', enabled: 1, month_traffic_str: '3.2 MB', bytes_str: '410 KB', updated_at_str: '2025-03-01 10:00' }),
        variant(12, { status: 'ready', enabled: 0, width: 750, height: 0 }),
        variant(13, { status: 'failed', enabled: 0, url: '', error_message: 'too large' }),
        variant(14, { status: 'queued', enabled: 1 }),
    ];
    total = 57;
    backend = installFakeBackend({
        'ecommerce.Service.ManageList': (page: number) => ({ list: rows, total, page, page_size: 20 }),
        'ecommerce.Service.Toggle': () => null,
        'ecommerce.Service.Delete': () => null,
        'ecommerce.Service.BatchToggle': () => null,
        'ecommerce.Service.BatchDelete': () => null,
        'ecommerce.Service.CopyText': () => null,
        'ecommerce.Service.TrafficStats': (id: number, days: number) => ({
            id,
            preset_name: 'Amazon 主图',
            width: 2000,
            height: 2000,
            month_traffic_str: '3.2 MB',
            month_requests: 120,
            period_traffic_str: days === 30 ? '2.9 MB' : '800 KB',
            period_requests: days === 30 ? 100 : 30,
        }),
        'ecommerce.Service.Presets': () => ({ engine: 'vips', engine_label: 'libvips', groups: [] }),
        'ecommerce.Service.ListByFile': () => ({ variants: [] }),
    });
});

afterEach(() => {
    tearDownView();
    document.body.innerHTML = '';
});

describe('EcommerceView', () => {
    it('loads the first page and shows each row with its tag, size and link', async () => {
        await open();
        expect(backend.called('ecommerce.Service.ManageList')).toEqual([[1, 20, '', '', '']]);
        expect($$('.ecommerce-row')).toHaveLength(4);
        const tags = $$('.ecommerce-row [data-test="variant-status"]').map((t) => t.textContent?.trim());
        expect(tags).toEqual(['Ready', 'Disabled', 'Failed', 'Queued']);
        expect($$('.ecommerce-row')[1].textContent).toContain('750');
        expect($$('[data-test="ecommerce-url-link"]').map((a) => a.textContent?.trim())).toEqual(['https://cdn.test/v/11.jpg', 'https://cdn.test/v/12.jpg']);
        expect($$('img[data-test="ecommerce-preview"]')).toHaveLength(2);
        expect($('[data-test="ecommerce-pager"]')?.textContent).toContain('57');
    });

    it('filters "processing" on the shown page while the pager keeps the server total', async () => {
        await open();
        const status = $('[data-test="ecommerce-status-filter"]')!;
        await click(status.querySelector<HTMLElement>('.el-select__wrapper') ?? status);
        const processing = $$('.el-select-dropdown__item').find((o) => o.textContent?.trim() === 'Processing');
        await click(processing!);
        expect(backend.called('ecommerce.Service.ManageList').at(-1)).toEqual([1, 20, '', '', '']);
        expect($$('.ecommerce-row')).toHaveLength(1);
        expect($('[data-test="ecommerce-pager"]')?.textContent).toContain('57');
    });

    it('greys out Enable in the table for a row that is not ready, and enables a ready one after confirming', async () => {
        await open();
        expect(itemState(await openRowMenu(2))).toEqual(['Copy link (off)', 'View CDN URL (off)', 'Traffic', 'Enable (off)', 'Regenerate', 'Open in files', 'Delete']);
        document.body.click();
        await settle();
        const items = await openRowMenu(1);
        await click(items.find((i) => i.textContent?.trim() === 'Enable')!);
        expect(await confirmBox()).toBe('Re-enable this link?');
        await vi.waitFor(() => expect(backend.called('ecommerce.Service.Toggle')).toEqual([[12, 1]]), WAIT);
        await vi.waitFor(() => expect(toasts('success')).toContain('Done'), WAIT);
        expect(backend.called('ecommerce.Service.ManageList')).toHaveLength(2);
    });

    it('offers Enable in the card menu whatever the status', async () => {
        layout.value = 'compact';
        await open();
        expect($$('[data-test="ecommerce-card"]')).toHaveLength(4);
        expect(itemState(await openRowMenu(2))).toContain('Enable');
    });

    it('copies the links of the selected ready rows only, and deletes the selection after confirming', async () => {
        await open();
        const checks = $$('.ecommerce-row .el-checkbox');
        await click(checks[0]);
        await click(checks[2]);
        expect($('[data-test="ecommerce-selected-count"]')?.textContent).toBe('2 selected');
        await click('[data-test="ecommerce-batch-copy"]');
        expect(backend.called('ecommerce.Service.CopyText')).toEqual([['https://cdn.test/v/11.jpg']]);
        expect(toasts('success')).toContain('Link copied');

        await click('[data-test="ecommerce-batch-delete"]');
        expect(await confirmBox()).toBe('Deleted links cannot be recovered. Delete 2 item(s)?');
        await vi.waitFor(() => expect(backend.called('ecommerce.Service.BatchDelete')).toEqual([[[11, 13]]]), WAIT);
        await vi.waitFor(() => expect($('[data-test="ecommerce-batch-bar"]')).toBeNull(), WAIT);
    });

    it('says nothing was selected, and a cancelled confirmation sends nothing', async () => {
        layout.value = 'compact';
        await open();
        await click($$('[data-test="ecommerce-card-check"]')[1]);
        await click('[data-test="ecommerce-batch-disable"]');
        await vi.waitFor(() => expect($('.el-message-box__message')?.textContent).toContain('Disable 1 item(s)?'), WAIT);
        await click('.el-message-box__btns .el-button:not(.el-button--primary)');
        expect(backend.called('ecommerce.Service.BatchToggle')).toEqual([]);
        await click('[data-test="ecommerce-clear-selection"]');
        expect($('[data-test="ecommerce-batch-bar"]')).toBeNull();
    });

    it('opens the source file in the Files view with folder 0 when the variant has none', async () => {
        const bare = variant(21, { file_id: 'abc', filename: 'dress-red-01.jpg' }) as Partial<ImageVariant>;
        delete bare.folder_id;
        rows = [bare as ImageVariant, variant(22)];
        await open();
        await click('[data-test="ecommerce-file-link"]');
        await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/files'), WAIT);
        expect(router.currentRoute.value.query).toEqual({ folder_id: '0', file_id: 'abc', focus_name: 'dress-red-01.jpg' });
    });

    it('shows the link in its dialog and the traffic for 7 and then 30 days', async () => {
        await open();
        await click('[data-test="ecommerce-url-link"]');
        const field = $('[data-test="ecommerce-url-field"]') as HTMLInputElement;
        expect(field.value).toBe('https://cdn.test/v/11.jpg');
        await vi.waitFor(() => expect(document.activeElement).toBe(field), WAIT);
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
        document.body.click();
        await settle();
        const items = await openRowMenu(0);
        await click(items.find((i) => i.textContent?.trim() === 'Traffic')!);
        expect(backend.called('ecommerce.Service.TrafficStats')).toEqual([[11, 7]]);
        expect($('[data-test="ecommerce-traffic-period-total"]')?.textContent).toBe('800 KB');
        expect($('[data-test="ecommerce-traffic-preset"]')?.textContent).toBe('Amazon 主图 · 2000×2000');
        await click('[data-test="ecommerce-traffic-30"]');
        expect(backend.called('ecommerce.Service.TrafficStats').at(-1)).toEqual([11, 30]);
        expect($('[data-test="ecommerce-traffic-period-requests"]')?.textContent).toBe('100');
    });

    it('opens its own menu at the pointer, kept in the window, and closes it on Escape', async () => {
        await open();
        const row = $$('.ecommerce-row')[3];
        row.querySelector('td')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: window.innerWidth - 50, clientY: 20 }));
        await settle();
        const menu = $('[data-test="ecommerce-context-menu"]')!;
        expect(menu.style.left).toBe(`${window.innerWidth - 208}px`);
        expect($$('.ecommerce-row')[3].classList).toContain('ecommerce-row--menu');
        expect($('[data-test="ecommerce-context-disable"]')?.classList).toContain('is-disabled');
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        await settle();
        expect($('[data-test="ecommerce-context-menu"]')).toBeNull();
    });

    it('regenerates from the variants dialog of the source file and reloads after a generation', async () => {
        backend.handlers['ecommerce.Service.Presets'] = () => ({
            engine_label: 'libvips',
            groups: [{ group: '北美主流', presets: [{ preset_id: 'amz', name: 'Amazon', group: '北美主流', width: 2000, height: 2000 }] }],
        });
        backend.handlers['ecommerce.Service.Generate'] = () => ({ id: 30, status: 'queued' });
        await open();
        const items = await openRowMenu(0);
        await click(items.find((i) => i.textContent?.trim() === 'Regenerate')!);
        expect($('[data-test="variant-dialog"]')).not.toBeNull();
        expect(backend.called('ecommerce.Service.ListByFile')).toEqual([['f11']]);
        await click('[data-preset="amz"]');
        await click('[data-test="variant-generate"]');
        expect(backend.called('ecommerce.Service.Generate')).toEqual([['f11', 'amz', 0, 0, 'cover']]);
        expect(backend.called('ecommerce.Service.ManageList')).toHaveLength(2);
    });

    it('empties the page and reports a failed load', async () => {
        backend.handlers['ecommerce.Service.ManageList'] = () => {
            throw new Error('variant list unavailable');
        };
        await open();
        expect(toasts('error')).toEqual(['variant list unavailable']);
        expect($('[data-test="ecommerce-empty"]')?.textContent).toContain('No e-commerce images yet');
    });
});
