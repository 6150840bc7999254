import { afterEach, describe, expect, it, vi } from 'vitest';
import SplashScreen from '@/components/SplashScreen.vue';
import { setLanguage } from '@/i18n';
import { installFakeBackend, removeFakeBackend, WAIT } from '@/testing/fakeBackend';
import { mountWithPlugins } from '@/testing/mountApp';

function mountSplash() {
    return mountWithPlugins(SplashScreen);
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
