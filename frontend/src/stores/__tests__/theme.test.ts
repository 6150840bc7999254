import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseTheme, normalizeTheme, resolveTheme, STORAGE_KEY, startTheme, theme } from '@/stores/theme';
import { installFakeBackend, removeFakeBackend, settle, type FakeBackend } from '@/testing/fakeBackend';

let systemDark = false;
let backend: FakeBackend;

beforeEach(() => {
    systemDark = false;
    vi.stubGlobal('matchMedia', (query: string) => ({
        matches: query.includes('dark') && systemDark,
        media: query,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
    }));
    localStorage.clear();
    backend = installFakeBackend();
});

afterEach(removeFakeBackend);

describe('theme', () => {
    it.each([
        ['dark', 'dark'],
        [' NIGHT ', 'dark'],
        ['b', 'dark'],
        ['system', 'system'],
        ['Auto', 'system'],
        ['follow', 'system'],
        ['light', 'light'],
        ['day', 'light'],
        ['', 'light'],
        ['purple', 'light'],
    ])('normalises %j to %s', (value, expected) => {
        expect(normalizeTheme(value)).toBe(expected);
    });

    it('resolves system to what the system prefers and keeps explicit choices', () => {
        expect(resolveTheme('system', true)).toBe('dark');
        expect(resolveTheme('system', false)).toBe('light');
        expect(resolveTheme('light', true)).toBe('light');
    });

    it('applies a stored "auto" as system and stores it back as system', async () => {
        systemDark = true;
        chooseTheme('auto');
        const root = document.documentElement;
        expect(localStorage.getItem(STORAGE_KEY)).toBe('system');
        expect(root.dataset.uiTheme).toBe('system');
        expect(root.dataset.theme).toBe('dark');
        expect(root.classList.contains('dark')).toBe(true);
        expect(theme).toMatchObject({ preference: 'system', resolved: 'dark' });
        await settle();
        expect(backend.called('runtime.WindowSetBackgroundColour')).toContainEqual([15, 23, 42, 255]);
        expect(backend.called('runtime.WindowSetDarkTheme')).toHaveLength(1);
    });

    it('switching to light removes the dark class and tells the window', async () => {
        chooseTheme('dark');
        chooseTheme('light');
        expect(document.documentElement.classList.contains('dark')).toBe(false);
        expect(document.body.style.background).toBe('#f8fafc');
        await settle();
        expect(backend.called('runtime.WindowSetBackgroundColour').at(-1)).toEqual([248, 250, 252, 255]);
        expect(backend.called('runtime.WindowSetLightTheme')).toHaveLength(1);
    });

    it('adopts the saved theme at start and follows later changes from the backend', async () => {
        backend.handlers['settings.Service.GetSettings'] = () => ({ ui_theme: 'night' });
        chooseTheme('light');
        await startTheme();
        expect(theme.preference).toBe('dark');
        backend.emit('ui:theme_changed', 'light');
        expect(theme.resolved).toBe('light');
        expect(localStorage.getItem(STORAGE_KEY)).toBe('light');
    });

    it('keeps the local preference when the saved theme is blank or unreadable', async () => {
        chooseTheme('dark');
        backend.handlers['settings.Service.GetSettings'] = () => ({ ui_theme: '  ' });
        await startTheme();
        expect(theme.preference).toBe('dark');
        backend.handlers['settings.Service.GetSettings'] = () => {
            throw new Error('config unreadable');
        };
        await startTheme();
        expect(theme.preference).toBe('dark');
    });
});
