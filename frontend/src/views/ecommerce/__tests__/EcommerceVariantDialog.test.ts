import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import EcommerceVariantDialog from '@/views/ecommerce/EcommerceVariantDialog.vue';
import { setLanguage } from '@/i18n';
import type { ImageVariant, VariantPresetsResult } from '@/bridge/types';
import { connection } from '@/stores/connection';
import { layout } from '@/stores/layout';
import { installFakeBackend, settle, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithPlugins, tearDownView, toasts } from '@/testing/mountApp';
import { preset, variant } from './fixtures';

const CATALOGUE: VariantPresetsResult = {
    engine: 'vips',
    engine_label: 'libvips',
    presets: null,
    groups: [
        { group: '北美主流', presets: [preset('amz_main_2000', '北美主流', 2000, 2000, { name: 'Amazon 主图', size_hint: '2000×2000' })] },
        { group: '天猫/淘宝', presets: [preset('tm_main_800', '天猫/淘宝', 800, 800, { name: '主图 800' })] },
        { group: '东南亚', presets: [preset('shopee_main_1024', '东南亚', 1024, 1024, { name: 'Shopee 主图' })] },
        { group: '详情与营销', presets: [preset('web_detail_750', '详情与营销', 750, 0, { name: '详情页 750 宽', size_hint: '750×自适应' })] },
    ],
};

let backend: FakeBackend;
let listed: ImageVariant[];

const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const $$ = (selector: string) => Array.from(document.querySelectorAll<HTMLElement>(selector));
const listCalls = () => backend.called('ecommerce.Service.ListByFile').length;

function mountDialog(visible = true) {
    const wrapper = mountWithPlugins(EcommerceVariantDialog, {
        props: {
            visible,
            fileId: ' file-7 ',
            fileName: 'main-007-red.jpg',
            'onUpdate:visible': (shown: boolean) => void wrapper.setProps({ visible: shown }),
        },
        attachTo: document.body,
    });
    return wrapper;
}

async function typeInto(selector: string, value: string, wait: () => Promise<void> = settle): Promise<void> {
    const input = $(`${selector} input`) as HTMLInputElement;
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await wait();
}

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    connection.offline = false;
    listed = [];
    backend = installFakeBackend({
        'ecommerce.Service.Presets': () => CATALOGUE,
        'ecommerce.Service.ListByFile': (fileID: string) => ({ file_id: fileID, variants: listed, engine: 'vips' }),
        'ecommerce.Service.Generate': (_f: string, presetID: string) => ({ id: 9, preset_id: presetID, status: 'queued' }),
        'ecommerce.Service.CopyText': () => null,
    });
});

afterEach(() => {
    tearDownView();
    document.body.innerHTML = '';
});

describe('EcommerceVariantDialog', () => {
    it('shows the engine, the file in the title and each tab only its own groups by exact name', async () => {
        mountDialog();
        await settle();
        expect($('.el-dialog__title')?.textContent).toBe('E-commerce size — main-007-red.jpg');
        expect($('[data-test="variant-engine"]')?.textContent?.trim()).toBe('Engine: libvips');
        expect(backend.called('ecommerce.Service.ListByFile')).toEqual([['file-7']]);
        const names = (tab: string) => $$(`[data-test="variant-presets-${tab}"] [data-test="variant-preset"]`).map((b) => b.dataset.preset);
        expect(names('platform')).toEqual(['amz_main_2000', 'shopee_main_1024']);
        expect(names('utility')).toEqual(['web_detail_750']);
        expect($('[data-preset="web_detail_750"]')?.textContent).toContain('750 · 750×自适应');
        expect($('[data-test="variant-list-empty"]')?.textContent).toContain('Select a size and generate');
    });

    it('shows the failure of the catalogue in the pane, or its own text for a network failure', async () => {
        backend.handlers['ecommerce.Service.Presets'] = () => {
            throw new Error('catalogue offline for maintenance');
        };
        mountDialog();
        await settle();
        expect($('[data-test="variant-presets-platform"] [data-test="variant-presets-error"]')?.textContent).toBe('catalogue offline for maintenance');
        expect($('[data-test="variant-engine"]')).toBeNull();
        tearDownView();
        backend = installFakeBackend({ ...backend.handlers, 'ecommerce.Service.Presets': () => Promise.reject(new Error('dial tcp: connection refused')) });
        mountDialog();
        await settle();
        expect($('[data-test="variant-presets-error"]')?.textContent).toBe('Failed to load presets');
    });

    it('clears a chosen preset once a custom width is entered and sends that width with the chosen fit', async () => {
        mountDialog();
        await settle();
        $('[data-preset="amz_main_2000"]')!.click();
        await settle();
        expect($('[data-preset="amz_main_2000"]')?.classList).toContain('variant-preset--chosen');
        await typeInto('[data-test="variant-custom-width"]', '1200');
        expect($('.el-tabs__item.is-active')?.textContent).toBe('Custom size');
        expect($('[data-test="variant-custom"]')?.classList).toContain('variant-custom--active');
        expect($('.variant-preset--chosen')).toBeNull();
        $('[data-test="variant-generate"]')!.click();
        await settle();
        expect(backend.called('ecommerce.Service.Generate')).toEqual([['file-7', 'custom', 1200, 0, 'cover']]);
        expect(toasts('success')).toContain('Generation queued');
    });

    it('generates a preset with the server size and cover, and warns when nothing is chosen', async () => {
        const wrapper = mountDialog();
        await settle();
        $('[data-test="variant-generate"]')!.click();
        await settle();
        expect(toasts('warning')).toContain('Select a preset or enter a custom width');
        expect(backend.called('ecommerce.Service.Generate')).toEqual([]);
        backend.handlers['ecommerce.Service.Generate'] = (_f: string, presetID: string) => ({ id: 9, preset_id: presetID, status: 'ready' });
        $('[data-preset="shopee_main_1024"]')!.click();
        await settle();
        $('[data-test="variant-generate"]')!.click();
        await settle();
        expect(backend.called('ecommerce.Service.Generate')).toEqual([['file-7', 'shopee_main_1024', 0, 0, 'cover']]);
        expect(toasts('success')).toContain('Size ready');
        expect(wrapper.emitted('generated')).toHaveLength(1);
    });

    it('reloads every 2.5 s with one timer at most while a variant is pending, and stops once none is', async () => {
        vi.useFakeTimers();
        const flush = async () => {
            for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
        };
        listed = [variant(1, { status: 'processing' })];
        mountDialog();
        await flush();
        expect(listCalls()).toBe(1);
        await vi.advanceTimersByTimeAsync(2499);
        expect(listCalls()).toBe(1);
        // A generation reloads at once; the pending reload stays the only one.
        $('[data-preset="amz_main_2000"]')!.click();
        await flush();
        $('[data-test="variant-generate"]')!.click();
        await flush();
        expect(listCalls()).toBe(2);
        await vi.advanceTimersByTimeAsync(2500);
        await flush();
        expect(listCalls()).toBe(3);
        await vi.advanceTimersByTimeAsync(2500);
        await flush();
        expect(listCalls()).toBe(4);
        listed = [variant(1, { status: 'ready' }), variant(2, { status: 'failed', error_message: 'source too large' })];
        await vi.advanceTimersByTimeAsync(2500);
        await flush();
        expect(listCalls()).toBe(5);
        expect($$('[data-test="variant-item"]').map((e) => e.dataset.status)).toEqual(['ready', 'failed']);
        expect($('[data-test="variant-item-error"]')?.textContent?.trim()).toBe('source too large');
        await vi.advanceTimersByTimeAsync(20000);
        expect(listCalls()).toBe(5);
    });

    it('stops reloading when closed, and starts afresh on the next opening', async () => {
        vi.useFakeTimers();
        const flush = async () => {
            for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
        };
        listed = [variant(1, { status: 'queued' })];
        const wrapper = mountDialog();
        await flush();
        await typeInto('[data-test="variant-custom-width"]', '640', flush);
        $('[data-test="variant-cancel"]')!.click();
        await flush();
        expect(wrapper.props('visible')).toBe(false);
        const atClose = listCalls();
        await vi.advanceTimersByTimeAsync(10000);
        expect(listCalls()).toBe(atClose);

        await wrapper.setProps({ visible: true });
        await flush();
        expect(listCalls()).toBe(atClose + 1);
        expect(($('[data-test="variant-custom-width"] input') as HTMLInputElement | null)?.value ?? '').toBe('');
        expect($('.el-tabs__item.is-active')?.textContent).toBe('NA / SEA');
        wrapper.unmount();
        await vi.advanceTimersByTimeAsync(10000);
        expect(listCalls()).toBe(atClose + 1);
    });

    it('copies a ready link through the backend, falls back to the page clipboard, and reports when both fail', async () => {
        listed = [variant(1, { url: ' https://cdn.test/v/1.jpg ' }), variant(2, { status: 'processing' })];
        mountDialog();
        await settle();
        expect($$('[data-test="variant-item-copy"]')).toHaveLength(1);
        $('[data-test="variant-item-copy"]')!.click();
        await settle();
        expect(backend.called('ecommerce.Service.CopyText')).toEqual([['https://cdn.test/v/1.jpg']]);
        expect(toasts('success')).toEqual(['Link copied']);

        backend.handlers['ecommerce.Service.CopyText'] = () => {
            throw new Error('clipboard held by another program');
        };
        const writeText = vi.fn(() => Promise.resolve());
        vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
        $('[data-test="variant-item-copy"]')!.click();
        await settle();
        expect(writeText).toHaveBeenCalledWith('https://cdn.test/v/1.jpg');
        expect(toasts('success')).toHaveLength(2);

        writeText.mockImplementation(() => Promise.reject(new Error('Document is not focused')));
        $('[data-test="variant-item-copy"]')!.click();
        await settle();
        expect(toasts('error')).toEqual(['Document is not focused']);
        expect(toasts('success')).toHaveLength(2);
    });

    it('empties the list and reports a failed listing', async () => {
        backend.handlers['ecommerce.Service.ListByFile'] = () => {
            throw new Error('');
        };
        mountDialog();
        await settle();
        await nextTick();
        expect(toasts('error')).toEqual(['Failed to load variants']);
        expect($$('[data-test="variant-item"]')).toHaveLength(0);
    });
});
