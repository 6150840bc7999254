// The settings page's form: filled from the settings record (flat keys first, then the record's older
// nested form, then the defaults) and turned back into the record that is saved.
import { normalizeLanguage, type Locale } from '@/i18n';
import type { SettingsCarried, SettingsSaveRecord } from '@/bridge/types';
import { normalizeLayout, type Layout } from '@/stores/layout';
import { normalizeTheme, type ThemePreference } from '@/stores/theme';

export type LinkFormat = 'direct' | 'markdown' | 'html';
export const LINK_FORMATS: readonly LinkFormat[] = ['direct', 'markdown', 'html'];

export const DEFAULT_HOTKEY = 'Ctrl+Shift+Q';

export interface SettingsForm {
    language: Locale;
    layout: Layout;
    theme: ThemePreference;
    closeToTray: boolean;
    notifyUploadDone: boolean;
    autostart: boolean;
    concurrency: number;
    defaultParentId: number;
    hashVerify: boolean;
    autoCopy: boolean;
    linkFormat: string;
    copyAsTsv: boolean;
    hotkeyEnabled: boolean;
    hotkey: string;
    clipboardWatch: boolean;
    clipboardPrompt: boolean;
    proxyEnabled: boolean;
    proxyUrl: string;
}

export function defaultForm(): SettingsForm {
    return {
        language: 'zh-CN',
        layout: 'standard',
        theme: 'light',
        closeToTray: true,
        notifyUploadDone: true,
        autostart: false,
        concurrency: 1,
        defaultParentId: 0,
        hashVerify: true,
        autoCopy: true,
        linkFormat: 'direct',
        copyAsTsv: true,
        hotkeyEnabled: true,
        hotkey: DEFAULT_HOTKEY,
        clipboardWatch: false,
        clipboardPrompt: true,
        proxyEnabled: false,
        proxyUrl: '',
    };
}

type Tree = Record<string, unknown>;

function isTree(value: unknown): value is Tree {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value at a path ("a" or "a.b"); undefined where the path leads nowhere. */
function lookup(record: Tree, path: string): unknown {
    let value: unknown = record;
    for (const key of path.split('.')) value = isTree(value) ? value[key] : undefined;
    return value;
}

// Each reader takes the first path whose value it can use. Null and undefined are absent, and a
// value of the wrong type is passed over like an absent one, so that a later source or the default
// fills the member instead of a control showing nonsense.
function pick<T>(record: Tree, paths: readonly string[], use: (value: unknown) => T | null, fallback: T): T {
    for (const path of paths) {
        const value = use(lookup(record, path));
        if (value !== null) return value;
    }
    return fallback;
}

const asFlag = (value: unknown) => (typeof value === 'boolean' ? value : null);
const asText = (value: unknown) => (typeof value === 'string' ? value : null);

function asWholeNumber(value: unknown): number | null {
    const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    return typeof n === 'number' && Number.isFinite(n) ? Math.trunc(n) : null;
}

function flag(record: Tree, paths: readonly string[], fallback: boolean): boolean {
    return pick(record, paths, asFlag, fallback);
}

function integer(record: Tree, paths: readonly string[], fallback: number): number {
    return pick(record, paths, asWholeNumber, fallback);
}

function text(record: Tree, paths: readonly string[], fallback: string): string {
    return pick(record, paths, asText, fallback);
}

/** The form for a settings record as the backend sent it (or anything else: then the defaults). */
export function readForm(raw: unknown): SettingsForm {
    const d = defaultForm();
    const r = isTree(raw) ? raw : {};
    const lang = text(r, ['lang'], '').trim();
    return {
        language: lang === '' ? d.language : normalizeLanguage(lang),
        layout: normalizeLayout(text(r, ['ui_layout'], '')),
        theme: normalizeTheme(text(r, ['ui_theme'], '')),
        closeToTray: flag(r, ['close_to_tray', 'system.close_to_tray'], d.closeToTray),
        notifyUploadDone: flag(r, ['notify_upload_done', 'system.notify_upload_done'], d.notifyUploadDone),
        autostart: flag(r, ['autostart', 'system.autostart'], d.autostart),
        concurrency: Math.max(1, integer(r, ['upload_concurrency', 'upload.concurrency'], d.concurrency)),
        defaultParentId: Math.max(0, integer(r, ['default_parent_id', 'upload.default_parent_id'], d.defaultParentId)),
        hashVerify: flag(r, ['hash_verify_enabled', 'upload.hash_verify_enabled'], d.hashVerify),
        autoCopy: flag(r, ['auto_copy_on_complete', 'upload.auto_copy_on_complete'], d.autoCopy),
        linkFormat: text(r, ['default_link_format', 'upload.default_link_format'], d.linkFormat),
        copyAsTsv: flag(r, ['copy_as_tsv', 'upload.copy_as_tsv'], d.copyAsTsv),
        hotkeyEnabled: flag(r, ['hotkey_enabled', 'hotkey.enabled'], d.hotkeyEnabled),
        hotkey: text(r, ['hotkey_upload', 'hotkey_upload_clipboard', 'hotkey.upload_clipboard'], d.hotkey),
        clipboardWatch: flag(r, ['clipboard_watch', 'clipboard_watch_image', 'clipboard.watch_image'], d.clipboardWatch),
        clipboardPrompt: flag(r, ['clipboard_prompt', 'clipboard_prompt_on_image', 'clipboard.prompt_on_image'], d.clipboardPrompt),
        proxyEnabled: flag(r, ['proxy_enabled', 'proxy.enabled'], d.proxyEnabled),
        proxyUrl: text(r, ['proxy_url', 'proxy.url'], d.proxyUrl),
    };
}

/**
 * The members the page does not edit, as the record holds them. Saving hands them back unchanged:
 * left out, the backend would take the debug flag as false and switch the user's debug log off.
 */
export function carriedMembers(raw: unknown): Partial<SettingsCarried> {
    if (!isTree(raw)) return {};
    const out: Partial<SettingsCarried> = {};
    if (typeof raw.debug === 'boolean') out.debug = raw.debug;
    if (typeof raw.hash_algorithm === 'string') out.hash_algorithm = raw.hash_algorithm;
    if (Array.isArray(raw.sync_ignore_rules)) out.sync_ignore_rules = raw.sync_ignore_rules.filter((r): r is string => typeof r === 'string');
    return out;
}

/** The record that Save sends: the form under the record's keys plus the carried members. */
export function saveRecord(form: SettingsForm, carried: Partial<SettingsCarried>): SettingsSaveRecord {
    return {
        ...carried,
        lang: form.language,
        ui_layout: normalizeLayout(form.layout),
        ui_theme: normalizeTheme(form.theme),
        close_to_tray: form.closeToTray,
        notify_upload_done: form.notifyUploadDone,
        autostart: form.autostart,
        upload_concurrency: form.concurrency,
        default_parent_id: form.defaultParentId,
        hash_verify_enabled: form.hashVerify,
        auto_copy_on_complete: form.autoCopy,
        default_link_format: form.linkFormat,
        copy_as_tsv: form.copyAsTsv,
        hotkey_enabled: form.hotkeyEnabled,
        hotkey_upload: form.hotkey,
        clipboard_watch: form.clipboardWatch,
        clipboard_prompt: form.clipboardPrompt,
        proxy_enabled: form.proxyEnabled,
        proxy_url: form.proxyUrl,
    };
}
