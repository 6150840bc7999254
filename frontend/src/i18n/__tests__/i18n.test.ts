import { afterEach, describe, expect, it } from 'vitest';
import { buildCatalogue, type MessageTree } from '@/i18n/catalogue';
import { currentLocale, i18n, messages, normalizeLanguage, setLanguage } from '@/i18n';
import { changeLanguage, language } from '@/stores/language';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

function keys(tree: unknown, prefix = ''): string[] {
    if (typeof tree !== 'object' || tree === null || Array.isArray(tree)) return [prefix];
    return Object.entries(tree as MessageTree).flatMap(([k, v]) => keys(v, prefix ? `${prefix}.${k}` : k));
}

afterEach(() => {
    removeFakeBackend();
    setLanguage('zh-CN');
});

describe('catalogue', () => {
    it('has the same keys in both locales', () => {
        expect(keys(messages['en']).sort()).toEqual(keys(messages['zh-CN']).sort());
        expect(keys(messages['en']).length).toBeGreaterThan(100);
    });

    it('merges the files of one locale member by member in name order', () => {
        const merged = buildCatalogue({
            './locales/en/b.json': { app: { b: 'B', shared: 'from b' } },
            './locales/en/a.json': { app: { a: 'A', shared: 'from a' } },
            './locales/zh-CN/a.json': { app: { a: '甲' } },
        });
        expect(merged['en']).toEqual({ app: { a: 'A', b: 'B', shared: 'from b' } });
        expect(merged['zh-CN']).toEqual({ app: { a: '甲' } });
    });

    it('fills named placeholders', () => {
        setLanguage('en');
        expect(i18n.global.t('app.storageSummary', { used: '1.0 MB', total: '1.00 GB' })).toBe('Used 1.0 MB / 1.00 GB');
        expect(i18n.global.t('app.windowTitle', { version: '2.9.1' })).toBe('KVX Image Hosting - Korvex for Cross-border Trade v2.9.1');
    });
});

describe('language', () => {
    it.each([
        ['', 'zh-CN'],
        ['zh', 'zh-CN'],
        [' ZH-cn ', 'zh-CN'],
        ['zh-Hans', 'zh-CN'],
        ['zh-TW', 'zh-CN'],
        ['en', 'en'],
        ['EN', 'en'],
        ['en-US', 'en'],
        ['fr', 'en'],
    ])('normalises %j to %s', (code, locale) => {
        expect(normalizeLanguage(code)).toBe(locale);
    });

    it('sets the page language attribute', () => {
        setLanguage('en-GB');
        expect(document.documentElement.lang).toBe('en');
        setLanguage('zh');
        expect(document.documentElement.lang).toBe('zh-CN');
    });

    it('saves the chosen language into the settings record, keeping the other members', async () => {
        const backend = installFakeBackend({
            'settings.Service.GetSettings': () => ({ lang: 'zh-CN', ui_theme: 'dark', proxy_url: 'http://p:3128' }),
            'settings.Service.SaveSettings': () => ({ success: true, message: 'saved' }),
        });
        await expect(changeLanguage('en')).resolves.toBeNull();
        expect(currentLocale()).toBe('en');
        expect(backend.called('settings.Service.SaveSettings')).toEqual([[{ lang: 'en', ui_theme: 'dark', proxy_url: 'http://p:3128' }]]);
        expect(language.saving).toBe(false);
    });

    it.each([
        ['refused save', () => ({ success: false, message: '代理 URL 无效' }), '代理 URL 无效'],
        [
            'failed call',
            () => {
                throw new Error('permission denied');
            },
            'permission denied',
        ],
    ])('returns to the old language after a %s and reports why', async (_name, save, text) => {
        installFakeBackend({
            'settings.Service.GetSettings': () => ({ lang: 'zh-CN' }),
            'settings.Service.SaveSettings': save,
        });
        await expect(changeLanguage('en')).resolves.toBe(text);
        expect(currentLocale()).toBe('zh-CN');
        expect(document.documentElement.lang).toBe('zh-CN');
    });
});
