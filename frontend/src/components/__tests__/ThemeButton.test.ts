import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import ThemeButton from '@/components/ThemeButton.vue';
import { setLanguage } from '@/i18n';
import { gate } from '@/stores/gate';
import { chooseTheme, theme } from '@/stores/theme';
import { installFakeBackend, removeFakeBackend, settle } from '@/testing/fakeBackend';
import { closeToasts, mountWithPlugins, toasts } from '@/testing/mountApp';

function mountButton(quiet: boolean) {
    return mountWithPlugins(ThemeButton, { props: { quiet }, attachTo: document.body });
}

beforeEach(() => {
    setLanguage('en');
    chooseTheme('light');
    gate.splash = false;
    gate.path = '/upload';
});

afterEach(() => {
    closeToasts();
    removeFakeBackend();
    document.body.innerHTML = '';
    setLanguage('zh-CN');
});

describe('ThemeButton', () => {
    it('switches at once and saves the opposite theme, reporting the outcome in the workbench', async () => {
        const backend = installFakeBackend({ 'settings.Service.ApplyUiTheme': () => ({ success: true, message: 'saved' }) });
        const w = mountButton(false);
        expect(w.attributes('title')).toBe('Dark mode');
        await w.trigger('click');
        expect(theme.resolved).toBe('dark');
        await settle();
        expect(backend.called('settings.Service.ApplyUiTheme')).toEqual([['dark']]);
        expect(toasts('success')).toContain('Theme switched');
        expect(w.attributes('title')).toBe('Light mode');
    });

    it('reports a refused save in the workbench but stays silent on the sign-in page', async () => {
        installFakeBackend({ 'settings.Service.ApplyUiTheme': () => ({ success: false, message: 'open config.json: read-only file system' }) });
        await mountButton(false).trigger('click');
        await settle();
        expect(toasts('error')).toContain('open config.json: read-only file system');
        closeToasts();
        await mountButton(true).trigger('click');
        await settle();
        expect(toasts('error')).toEqual([]);
    });

    it('previews the theme locally and says so when no backend is attached', async () => {
        removeFakeBackend();
        await mountButton(false).trigger('click');
        await settle();
        expect(theme.resolved).toBe('dark');
        expect(toasts('warning')).toContain('Theme previewed locally; backend binding not ready — restart to persist');
    });
});
