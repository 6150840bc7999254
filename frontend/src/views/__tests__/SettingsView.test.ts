import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import { ElSelect } from 'element-plus';
import SettingsView from '@/views/SettingsView.vue';
import { currentLocale, setLanguage } from '@/i18n';
import { changeLanguage } from '@/stores/language';
import { adoptLayout, layout } from '@/stores/layout';
import { chooseTheme, theme } from '@/stores/theme';
import { installFakeBackend, removeFakeBackend, settle, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithShell, tearDownView, toasts } from '@/testing/mountApp';

let backend: FakeBackend;
let wrapper: VueWrapper;

// The record as the backend sends it: every member present.
function record(fields: Record<string, unknown> = {}): Record<string, unknown> {
    return {
        lang: 'en',
        close_to_tray: true,
        notify_upload_done: true,
        autostart: false,
        proxy_enabled: false,
        proxy_url: '',
        upload_concurrency: 2,
        default_parent_id: 0,
        debug: true,
        hash_verify_enabled: true,
        hash_algorithm: 'md5',
        auto_copy_on_complete: true,
        default_link_format: 'direct',
        copy_as_tsv: true,
        hotkey_enabled: true,
        hotkey_upload: 'Ctrl+Shift+Q',
        clipboard_watch: false,
        clipboard_prompt: true,
        ui_layout: 'standard',
        ui_theme: 'light',
        sync_ignore_rules: ['.git/**', '**/*.tmp'],
        ...fields,
    };
}

function settingsBackend(stored: Record<string, unknown>, limits: unknown = { max_concurrent_files: 5, is_vip: true, vip_level: 3 }): FakeBackend {
    return installFakeBackend({
        'settings.Service.GetSettings': () => stored,
        'settings.Service.SaveSettings': () => ({ success: true, message: 'saved' }),
        'settings.Service.ApplyUiLayout': () => ({ success: true, message: 'saved' }),
        'settings.Service.ApplyUiTheme': () => ({ success: true, message: 'saved' }),
        'upload.Service.SiteUploadLimits': () => {
            if (limits instanceof Error) throw limits;
            return limits;
        },
    });
}

async function open(): Promise<VueWrapper> {
    wrapper = (await mountWithShell(SettingsView, '/settings', [{ path: '/settings', component: SettingsView }])).wrapper;
    await vi.waitFor(() => expect(backend.called('upload.Service.SiteUploadLimits')).toHaveLength(1), WAIT);
    await settle();
    return wrapper;
}

const pane = (tab: string) => `[data-test="settings-pane-${tab}"]`;
const $ = (css: string) => wrapper.find(css);

async function save(tab = 'general'): Promise<Record<string, unknown>> {
    await $(`${pane(tab)} [data-test="settings-save"]`).trigger('click');
    await vi.waitFor(() => expect(backend.called('settings.Service.SaveSettings').length).toBeGreaterThan(0), WAIT);
    await settle();
    const calls = backend.called('settings.Service.SaveSettings');
    return calls[calls.length - 1][0] as Record<string, unknown>;
}

const concurrencyShown = () => ($(`[data-test="settings-concurrency"] input`).element as HTMLInputElement).value;
const isOn = (css: string) => $(css).classes().includes('is-checked');

async function pickRadio(css: string): Promise<void> {
    await $(`${css} input`).setValue(true);
    await settle();
}

beforeEach(() => {
    setLanguage('en');
    adoptLayout('standard');
    chooseTheme('light');
});

afterEach(() => {
    tearDownView();
    setLanguage('zh-CN');
    document.documentElement.classList.remove('ui-layout-switching');
});

describe('SettingsView', () => {
    it('fills every tab from the record, the nested form standing in for a missing flat key', async () => {
        const stored = record({ close_to_tray: false, clipboard_watch: true, proxy_enabled: true, proxy_url: 'http://127.0.0.1:3128' });
        delete stored.hotkey_upload;
        stored.hotkey = { upload_clipboard: 'Alt+F4' };
        backend = settingsBackend(stored);
        await open();
        expect(wrapper.findComponent(ElSelect).props('modelValue')).toBe('en');
        expect($('[data-test="settings-layout-standard"]').classes()).toContain('is-active');
        expect($('[data-test="settings-theme-light"]').classes()).toContain('is-active');
        expect(isOn('[data-test="settings-close-to-tray"]')).toBe(false);
        expect(isOn('[data-test="settings-notify-upload-done"]')).toBe(true);
        expect(concurrencyShown()).toBe('2');
        expect(($('[data-test="settings-hotkey"]').element as HTMLInputElement).value).toBe('Alt+F4');
        expect(isOn('[data-test="settings-clipboard-watch"]')).toBe(true);
        expect(isOn('[data-test="settings-proxy-enabled"]')).toBe(true);
        expect(($('[data-test="settings-proxy-url"]').element as HTMLInputElement).value).toBe('http://127.0.0.1:3128');
        for (const tab of ['general', 'upload', 'hotkey', 'clipboard', 'proxy']) expect($(`${pane(tab)} [data-test="settings-save"]`).exists()).toBe(true);
        expect($(`${pane('proxy')} [data-test="settings-save"]`).text()).toBe('Save (restart required)');
    });

    it('lowers the stored concurrency to the site cap, names the plan in the hint and saves the lowered value', async () => {
        backend = settingsBackend(record({ upload_concurrency: 5 }), { max_concurrent_files: 3, is_vip: true, vip_level: 2 });
        await open();
        expect(concurrencyShown()).toBe('3');
        expect($('[data-test="settings-concurrency-hint"]').text()).toContain('current cap 3, VIP2');
        expect(await save('upload')).toMatchObject({ upload_concurrency: 3 });
    });

    it('keeps the stored concurrency when the site limits cannot be read, with a cap of 1 in the hint', async () => {
        backend = settingsBackend(record({ upload_concurrency: 4 }), new Error('network down'));
        await open();
        expect(concurrencyShown()).toBe('4');
        expect($('[data-test="settings-concurrency-hint"]').text()).toContain('current cap 1, Free');
        expect(await save('upload')).toMatchObject({ upload_concurrency: 4 });
    });

    it('saves the whole form from any tab and hands back the debug flag and the other unseen members as read', async () => {
        backend = settingsBackend(record({ debug: true, hash_algorithm: 'sha1', sync_ignore_rules: ['**/*.part'] }));
        await open();
        await $('[data-test="settings-autostart"]').trigger('click');
        await $('[data-test="settings-copy-as-tsv"]').trigger('click');
        const sent = await save('clipboard');
        expect(sent).toEqual(
            record({ debug: true, hash_algorithm: 'sha1', sync_ignore_rules: ['**/*.part'], autostart: true, copy_as_tsv: false }),
        );
        expect(toasts('success')).toContain('Saved');
    });

    it('reads the record again before saving when it could not be read at opening', async () => {
        let reads = 0;
        backend = settingsBackend(record());
        backend.handlers['settings.Service.GetSettings'] = () => {
            if (reads++ === 0) throw new Error('config busy');
            return record({ debug: true });
        };
        await open();
        expect(wrapper.findComponent(ElSelect).props('modelValue')).toBe('zh-CN');
        expect(await save()).toMatchObject({ debug: true, lang: 'zh-CN', upload_concurrency: 1 });
    });

    it('changes the language at once, and puts the saved one back when the save is refused', async () => {
        backend = settingsBackend(record({ lang: 'en' }));
        backend.handlers['settings.Service.SaveSettings'] = () => ({ success: false, message: 'open config.json: permission denied' });
        await open();
        wrapper.findComponent(ElSelect).vm.$emit('update:modelValue', 'zh-CN');
        await settle();
        expect(currentLocale()).toBe('zh-CN');
        expect($('[data-test="settings-tab-general"]').text()).toBe('常规');
        expect(await save()).toMatchObject({ lang: 'zh-CN' });
        expect(currentLocale()).toBe('en');
        expect(wrapper.findComponent(ElSelect).props('modelValue')).toBe('en');
        expect(toasts('error')).toContain('open config.json: permission denied');
    });

    it('follows the language menu of the bars, so that a later save keeps its choice', async () => {
        backend = settingsBackend(record({ lang: 'en' }));
        await open();
        expect(await changeLanguage('zh-CN')).toBeNull();
        await settle();
        expect(wrapper.findComponent(ElSelect).props('modelValue')).toBe('zh-CN');
        backend.handlers['settings.Service.SaveSettings'] = () => ({ success: false, message: 'disk full' });
        await save();
        expect(currentLocale()).toBe('zh-CN');
    });

    it('applies the compact layout through the service and marks the switch until shortly after the answer', async () => {
        backend = settingsBackend(record());
        let answer: (res: unknown) => void = () => undefined;
        backend.handlers['settings.Service.ApplyUiLayout'] = () => new Promise((resolve) => (answer = resolve));
        await open();
        await pickRadio('[data-test="settings-layout-compact"]');
        expect(backend.called('settings.Service.ApplyUiLayout')).toEqual([['compact']]);
        expect(document.documentElement.classList.contains('ui-layout-switching')).toBe(true);
        vi.useFakeTimers();
        answer({ success: true, message: 'saved' });
        await vi.advanceTimersByTimeAsync(100);
        expect(layout.value).toBe('compact');
        expect(document.documentElement.classList.contains('ui-layout-switching')).toBe(true);
        await vi.advanceTimersByTimeAsync(20);
        expect(document.documentElement.classList.contains('ui-layout-switching')).toBe(false);
    });

    it('returns the layout buttons to standard and shows the error when the layout cannot be saved', async () => {
        backend = settingsBackend(record());
        backend.handlers['settings.Service.ApplyUiLayout'] = () => ({ success: false, message: 'read-only file system' });
        await open();
        await pickRadio('[data-test="settings-layout-compact"]');
        expect(layout.value).toBe('standard');
        expect($('[data-test="settings-layout-standard"]').classes()).toContain('is-active');
        expect($('[data-test="settings-layout-compact"]').classes()).not.toContain('is-active');
        expect(toasts('error')).toContain('read-only file system');
    });

    it('applies a theme at once and puts the previous one back when the service refuses it', async () => {
        backend = settingsBackend(record());
        await open();
        await pickRadio('[data-test="settings-theme-dark"]');
        expect(document.documentElement.classList.contains('dark')).toBe(true);
        expect(backend.called('settings.Service.ApplyUiTheme')).toEqual([['dark']]);
        expect(toasts('success')).toContain('Theme switched');

        backend.handlers['settings.Service.ApplyUiTheme'] = () => {
            throw new Error('config locked');
        };
        await pickRadio('[data-test="settings-theme-system"]');
        expect(theme.preference).toBe('dark');
        expect($('[data-test="settings-theme-dark"]').classes()).toContain('is-active');
        expect(toasts('error')).toContain('config locked');
    });

    it('keeps a theme chosen without a backend on this page only, with a warning', async () => {
        backend = settingsBackend(record());
        await open();
        removeFakeBackend();
        await pickRadio('[data-test="settings-theme-dark"]');
        expect(theme.preference).toBe('dark');
        expect(toasts('warning')[0]).toMatch(/locally/);
    });

    it('follows the theme button of the bars, so that a later save keeps its choice', async () => {
        backend = settingsBackend(record({ ui_theme: 'light' }));
        await open();
        chooseTheme('dark');
        await settle();
        expect(await save()).toMatchObject({ ui_theme: 'dark' });
    });

    it('disables the prompt switch while watching is off without changing its value', async () => {
        backend = settingsBackend(record({ clipboard_watch: true, clipboard_prompt: true }));
        await open();
        const prompt = '[data-test="settings-clipboard-prompt"]';
        expect($(prompt).classes()).not.toContain('is-disabled');
        await $('[data-test="settings-clipboard-watch"]').trigger('click');
        expect($(prompt).classes()).toContain('is-disabled');
        await $(prompt).trigger('click');
        expect(isOn(prompt)).toBe(true);
        expect(await save('clipboard')).toMatchObject({ clipboard_watch: false, clipboard_prompt: true });
    });

    it('records the combination pressed in the hotkey field and saves it', async () => {
        backend = settingsBackend(record());
        await open();
        const field = $('[data-test="settings-hotkey"]');
        const keydown = async (init: KeyboardEventInit) => {
            const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
            field.element.dispatchEvent(event);
            await settle();
            return event;
        };
        expect((await keydown({ key: 'Control', code: 'ControlLeft', ctrlKey: true })).defaultPrevented).toBe(true);
        await keydown({ key: 'Y', code: 'KeyY', ctrlKey: true, shiftKey: true });
        expect((field.element as HTMLInputElement).value).toBe('Ctrl+Shift+Y');
        await keydown({ key: 'q', code: 'KeyQ' });
        expect((field.element as HTMLInputElement).value).toBe('Ctrl+Shift+Y');
        expect((await keydown({ key: 'Tab', code: 'Tab' })).defaultPrevented).toBe(false);
        expect(await save('hotkey')).toMatchObject({ hotkey_upload: 'Ctrl+Shift+Y', hotkey_enabled: true });
    });
});
