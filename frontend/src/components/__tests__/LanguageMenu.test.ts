import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ElDropdown } from 'element-plus';
import LanguageMenu from '@/components/LanguageMenu.vue';
import { currentLocale, setLanguage } from '@/i18n';
import { gate } from '@/stores/gate';
import { installFakeBackend, removeFakeBackend, settle, WAIT } from '@/testing/fakeBackend';
import { closeToasts, mountWithPlugins, toasts } from '@/testing/mountApp';

function mountMenu() {
    return mountWithPlugins(LanguageMenu, { attachTo: document.body });
}

beforeEach(() => {
    setLanguage('zh-CN');
    gate.path = '/login';
});

afterEach(() => {
    closeToasts();
    removeFakeBackend();
    document.body.innerHTML = '';
});

describe('LanguageMenu', () => {
    it('switches to English at once, disables itself while saving and keeps English once saved', async () => {
        let finishSave: (v: unknown) => void = () => undefined;
        const backend = installFakeBackend({
            'settings.Service.GetSettings': () => ({ lang: 'zh-CN' }),
            'settings.Service.SaveSettings': () => new Promise((resolve) => (finishSave = resolve)),
        });
        const w = mountMenu();
        expect(w.find('[data-test="language-trigger"]').text()).toBe('简');
        w.findComponent(ElDropdown).vm.$emit('command', 'en');
        await vi.waitFor(() => expect(backend.called('settings.Service.SaveSettings')).toHaveLength(1), WAIT);
        expect(w.find('[data-test="language-trigger"]').text()).toBe('En');
        expect(w.find('[data-test="language-trigger"]').attributes('disabled')).toBeDefined();
        finishSave({ success: true, message: 'saved' });
        await settle();
        expect(currentLocale()).toBe('en');
        expect(w.find('[data-test="language-trigger"]').attributes('disabled')).toBeUndefined();
    });

    it('shows the error and returns to Chinese when the choice cannot be saved', async () => {
        installFakeBackend({
            'settings.Service.GetSettings': () => ({ lang: 'zh-CN' }),
            'settings.Service.SaveSettings': () => ({ success: false, message: 'open config.json: permission denied' }),
        });
        const w = mountMenu();
        w.findComponent(ElDropdown).vm.$emit('command', 'en');
        await settle();
        expect(w.find('[data-test="language-trigger"]').text()).toBe('简');
        expect(toasts('error')).toContain('open config.json: permission denied');
    });
});
