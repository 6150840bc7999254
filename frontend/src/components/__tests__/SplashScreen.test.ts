import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import SplashScreen from '@/components/SplashScreen.vue';
import { i18n, setLanguage } from '@/i18n';
import { installElement } from '@/plugins/element';
import { installFakeBackend, removeFakeBackend, WAIT } from '@/testing/fakeBackend';

function mountSplash() {
    return mount(SplashScreen, { global: { plugins: [i18n, { install: installElement }] } });
}

afterEach(() => {
    removeFakeBackend();
    vi.useRealTimers();
    setLanguage('zh-CN');
});

describe('SplashScreen', () => {
    it('ends by itself after 2.8 seconds, once', async () => {
        installFakeBackend({ 'app.App.GetVersion': () => '2.9.1' });
        vi.useFakeTimers();
        const w = mountSplash();
        await vi.advanceTimersByTimeAsync(2700);
        expect(w.emitted('done')).toBeUndefined();
        await vi.advanceTimersByTimeAsync(1300);
        expect(w.emitted('done')).toHaveLength(1);
    });

    it('shows the version from the backend and ends at a click on enter', async () => {
        setLanguage('en');
        installFakeBackend({ 'app.App.GetVersion': () => '2.9.1' });
        const w = mountSplash();
        await vi.waitFor(() => expect(w.text()).toContain('Version 2.9.1'), WAIT);
        await w.find('[data-test="splash-enter"]').trigger('click');
        await w.find('[data-test="splash"]').trigger('click');
        expect(w.emitted('done')).toHaveLength(1);
    });
});
