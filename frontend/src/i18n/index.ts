import { createI18n, type LocaleMessages, type VueMessageType } from 'vue-i18n';
import { buildCatalogue } from './catalogue';

export type Locale = 'zh-CN' | 'en';

export interface LocaleInfo {
    code: Locale;
    name: string;
    nativeName: string;
    short: string;
}

export const LOCALES: readonly LocaleInfo[] = [
    { code: 'zh-CN', name: '简体中文', nativeName: '简体中文', short: '简' },
    { code: 'en', name: 'English', nativeName: 'English', short: 'En' },
];

export const DEFAULT_LOCALE: Locale = 'zh-CN';

const files = import.meta.glob('./locales/*/*.json', { eager: true, import: 'default' });
export const messages = buildCatalogue(files) as LocaleMessages<Record<string, VueMessageType>>;

export const i18n = createI18n<false>({
    legacy: false,
    locale: DEFAULT_LOCALE,
    fallbackLocale: 'en',
    messages,
    // Messages are only ever put in text and attributes, never parsed as markup, so one that names a tag
    // ("<img>") is text like any other.
    warnHtmlMessage: false,
});

/** Maps any language code to a supported locale: Chinese variants to zh-CN, everything else to en. */
export function normalizeLanguage(code: string | null | undefined): Locale {
    const text = (code ?? '').trim().toLowerCase();
    if (text === '' || text === 'zh' || text === 'zh-cn' || text === 'zh-hans') return 'zh-CN';
    const exact = LOCALES.find((l) => l.code.toLowerCase() === text);
    if (exact) return exact.code;
    return text.startsWith('zh') ? 'zh-CN' : 'en';
}

export function currentLocale(): Locale {
    return i18n.global.locale.value as Locale;
}

/** Switches the UI language at once; returns the locale chosen. */
export function setLanguage(code: string | null | undefined): Locale {
    const locale = normalizeLanguage(code);
    i18n.global.locale.value = locale;
    document.documentElement.setAttribute('lang', locale);
    return locale;
}
