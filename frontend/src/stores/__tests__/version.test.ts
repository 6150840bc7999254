import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

// The version is read once per run, so every test starts from fresh modules.
beforeEach(() => vi.resetModules());
afterEach(removeFakeBackend);

describe('version', () => {
    it('reads 2.1 until the backend answers, then asks only once', async () => {
        const backend = installFakeBackend({ 'app.App.GetVersion': () => '2.9.1' });
        const { loadVersion, version } = await import('@/stores/version');
        expect(version.value).toBe('2.1');
        await Promise.all([loadVersion(), loadVersion()]);
        await loadVersion();
        expect(version.value).toBe('2.9.1');
        expect(backend.called('app.App.GetVersion')).toHaveLength(1);
    });

    it('keeps 2.1 when the call fails and asks again next time', async () => {
        const backend = installFakeBackend({
            'app.App.GetVersion': () => {
                throw new Error('bridge down');
            },
        });
        const { loadVersion, version } = await import('@/stores/version');
        await expect(loadVersion()).resolves.toBe('2.1');
        backend.handlers['app.App.GetVersion'] = () => '2.9.1';
        await expect(loadVersion()).resolves.toBe('2.9.1');
        expect(version.value).toBe('2.9.1');
    });
});
