import { describe, expect, it } from 'vitest';
import { carriedMembers, defaultForm, readForm, saveRecord, type SettingsForm } from '../form';

describe('readForm', () => {
    it.each<{ name: string; record: Record<string, unknown>; want: Partial<SettingsForm> }>([
        {
            name: 'the flat key wins over the nested form',
            record: {
                close_to_tray: false,
                system: { close_to_tray: true, autostart: true },
                upload_concurrency: 3,
                upload: { concurrency: 5, default_parent_id: 42, copy_as_tsv: false },
                hotkey_upload: 'F9',
                hotkey_upload_clipboard: 'Ctrl+1',
                hotkey: { upload_clipboard: 'Alt+F4', enabled: false },
            },
            want: { closeToTray: false, autostart: true, concurrency: 3, defaultParentId: 42, copyAsTsv: false, hotkey: 'F9', hotkeyEnabled: false },
        },
        {
            name: 'a hotkey only in the nested form',
            record: { hotkey_upload: null, hotkey: { upload_clipboard: 'Alt+F4' } },
            want: { hotkey: 'Alt+F4' },
        },
        {
            name: 'the older flat names of the hotkey and the clipboard come before the nested form',
            record: {
                hotkey_upload_clipboard: 'Ctrl+1',
                hotkey: { upload_clipboard: 'Alt+F4' },
                clipboard_watch_image: true,
                clipboard_prompt_on_image: false,
                clipboard: { watch_image: false, prompt_on_image: true },
            },
            want: { hotkey: 'Ctrl+1', clipboardWatch: true, clipboardPrompt: false },
        },
        {
            name: 'the nested form of every section',
            record: {
                system: { notify_upload_done: false },
                upload: { hash_verify_enabled: false, auto_copy_on_complete: false, default_link_format: 'markdown' },
                clipboard: { watch_image: true, prompt_on_image: false },
                proxy: { enabled: true, url: 'socks5://127.0.0.1:1080' },
            },
            want: {
                notifyUploadDone: false,
                hashVerify: false,
                autoCopy: false,
                linkFormat: 'markdown',
                clipboardWatch: true,
                clipboardPrompt: false,
                proxyEnabled: true,
                proxyUrl: 'socks5://127.0.0.1:1080',
            },
        },
        {
            name: 'a value of the wrong type counts as absent',
            record: { close_to_tray: 'false', system: { close_to_tray: false }, autostart: 1, upload_concurrency: 'many', hotkey_upload: 7 },
            want: { closeToTray: false, autostart: false, concurrency: 1, hotkey: 'Ctrl+Shift+Q' },
        },
    ])('$name', ({ record, want }) => {
        expect(readForm(record)).toEqual({ ...defaultForm(), ...want });
    });

    it.each<[string, Record<string, unknown>, Partial<SettingsForm>]>([
        ['an empty language', { lang: '' }, { language: 'zh-CN' }],
        ['a Chinese variant', { lang: ' zh-Hans ' }, { language: 'zh-CN' }],
        ['English in capitals', { lang: 'EN' }, { language: 'en' }],
        ['the compact layout in any case', { ui_layout: ' COMPACT ' }, { layout: 'compact' }],
        ['an unknown layout', { ui_layout: 'wide' }, { layout: 'standard' }],
        ['auto', { ui_theme: 'auto' }, { theme: 'system' }],
        ['follow', { ui_theme: 'Follow' }, { theme: 'system' }],
        ['night', { ui_theme: 'night' }, { theme: 'dark' }],
        ['an unknown theme', { ui_theme: 'sepia' }, { theme: 'light' }],
        ['a fraction of a concurrency', { upload_concurrency: 2.9 }, { concurrency: 2 }],
        ['a concurrency of 0', { upload_concurrency: 0 }, { concurrency: 1 }],
        ['a negative folder', { default_parent_id: -4 }, { defaultParentId: 0 }],
    ])('normalises %s', (_name, record, want) => {
        expect(readForm(record)).toMatchObject(want);
    });

    it.each([null, undefined, 'settings', 42, ['lang']])('takes every default for %j', (record) => {
        expect(readForm(record)).toEqual(defaultForm());
    });
});

describe('saveRecord', () => {
    const record = {
        lang: 'en',
        ui_layout: 'compact',
        ui_theme: 'dark',
        close_to_tray: false,
        notify_upload_done: true,
        autostart: true,
        upload_concurrency: 3,
        default_parent_id: 12,
        hash_verify_enabled: false,
        auto_copy_on_complete: true,
        default_link_format: 'html',
        copy_as_tsv: false,
        hotkey_enabled: true,
        hotkey_upload: 'Ctrl+Alt+K',
        clipboard_watch: true,
        clipboard_prompt: false,
        proxy_enabled: true,
        proxy_url: 'http://127.0.0.1:7890',
        debug: true,
        hash_algorithm: 'sha1',
        sync_ignore_rules: ['**/*.tmp'],
    };

    it('sends every member back under its flat key with the debug flag and the other unseen members as read', () => {
        const form = readForm(record);
        expect(saveRecord(form, carriedMembers(record))).toEqual(record);
    });

    it('leaves out the unseen members when the record could not be read', () => {
        const sent = saveRecord(defaultForm(), carriedMembers(undefined));
        expect(Object.keys(sent)).not.toContain('debug');
        expect(Object.keys(sent)).not.toContain('hash_algorithm');
        expect(Object.keys(sent)).not.toContain('sync_ignore_rules');
    });

    it('reduces the layout and normalises the theme', () => {
        const sent = saveRecord({ ...defaultForm(), layout: 'Compact' as never, theme: 'night' as never }, {});
        expect(sent).toMatchObject({ ui_layout: 'compact', ui_theme: 'dark' });
    });
});
