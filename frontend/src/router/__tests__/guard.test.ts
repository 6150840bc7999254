import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter, type Router } from 'vue-router';
import { defineComponent } from 'vue';
import { signInGuard } from '@/router/guard';
import { isVerified, session, setVerified } from '@/stores/session';
import { installFakeBackend, removeFakeBackend, signedInSession, signedOutSession, type FakeBackend } from '@/testing/fakeBackend';

const Stub = defineComponent({ render: () => null });

function makeTestRouter(): Router {
    const router = createRouter({
        history: createMemoryHistory(),
        routes: ['/login', '/about', '/upload', '/files', '/stats'].map((path) => ({ path, component: Stub })),
    });
    router.beforeEach(signInGuard);
    return router;
}

let backend: FakeBackend;

function backendWith(over: Partial<Record<string, () => unknown>> = {}): FakeBackend {
    return installFakeBackend({
        'auth.Service.GetSession': () => signedInSession(),
        'auth.Service.Ping': () => ({ ok: true, empty_url: false }),
        'auth.Service.RefreshMe': () => ({ success: true, username: 'merchant42' }),
        'auth.Service.Logout': () => ({ success: true, message: '已退出' }),
        ...over,
    } as Record<string, () => unknown>);
}

beforeEach(() => setVerified(false));
afterEach(removeFakeBackend);

describe('signInGuard', () => {
    it('lets the public pages through without asking the backend', async () => {
        backend = backendWith();
        const router = makeTestRouter();
        await router.push('/about');
        await router.push('/login');
        expect(router.currentRoute.value.path).toBe('/login');
        expect(backend.calls).toEqual([]);
    });

    it('sends a signed-out user to the sign-in page with the requested route as next', async () => {
        backend = backendWith({ 'auth.Service.GetSession': () => signedOutSession });
        session.username = 'stale';
        const router = makeTestRouter();
        await router.push('/files?folder=3');
        expect(router.currentRoute.value.path).toBe('/login');
        expect(router.currentRoute.value.query.next).toBe('/files?folder=3');
        expect(session.username).toBe('');
        expect(backend.called('auth.Service.Ping')).toEqual([]);
    });

    it('verifies a restored session once per run, then trusts it between workbench routes', async () => {
        backend = backendWith();
        const router = makeTestRouter();
        await router.push('/upload');
        expect(router.currentRoute.value.path).toBe('/upload');
        expect(isVerified()).toBe(true);
        await router.push('/files');
        await router.push('/stats');
        expect(backend.called('auth.Service.Ping')).toHaveLength(1);
        expect(backend.called('auth.Service.RefreshMe')).toHaveLength(1);
    });

    it('verifies again after every return from the sign-in page', async () => {
        backend = backendWith();
        const router = makeTestRouter();
        await router.push('/upload');
        await router.push('/login');
        await router.push('/files');
        expect(backend.called('auth.Service.Ping')).toHaveLength(2);
    });

    const failures: [string, Partial<Record<string, () => unknown>>][] = [
        ['the site cannot be reached', { 'auth.Service.Ping': () => ({ ok: false, message: 'dial tcp: connection refused' }) }],
        ['the site no longer knows the user', { 'auth.Service.RefreshMe': () => ({ success: false, message: 'unauthorized' }) }],
        [
            'the backend call itself fails',
            {
                'auth.Service.Ping': () => {
                    throw new Error('bridge down');
                },
            },
        ],
    ];
    it.each(failures)('signs the user out when %s', async (_name, over) => {
        backend = backendWith(over);
        const router = makeTestRouter();
        await router.push('/stats');
        expect(router.currentRoute.value.fullPath).toBe('/login?next=/stats');
        expect(backend.called('auth.Service.Logout')).toHaveLength(1);
        expect(isVerified()).toBe(false);
        expect(session.logged_in).toBe(false);
    });

    it('still signs out when Logout itself fails', async () => {
        backend = backendWith({
            'auth.Service.Ping': () => ({ ok: false }),
            'auth.Service.Logout': () => {
                throw new Error('disk full');
            },
        });
        const router = makeTestRouter();
        await router.push('/upload');
        expect(router.currentRoute.value.path).toBe('/login');
    });
});
