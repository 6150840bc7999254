import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isVerified, refreshSession, resetSession, session, setVerified } from '@/stores/session';
import { installFakeBackend, removeFakeBackend, signedInSession, signedOutSession } from '@/testing/fakeBackend';

const storage = {
    used: 3 * 1024 * 1024,
    limit: 10 * 1024 ** 3,
    used_str: '3 MB',
    limit_str: '10 GB',
    usage_percent: 0.03,
};

beforeEach(() => {
    resetSession();
    setVerified(true);
});
afterEach(removeFakeBackend);

describe('session refresh', () => {
    it('copies the session and the storage figures', async () => {
        installFakeBackend({
            'auth.Service.GetSession': () => signedInSession('merchant42'),
            'auth.Service.GetStorage': () => storage,
        });
        await refreshSession();
        expect(session).toMatchObject({
            logged_in: true,
            username: 'merchant42',
            base_url: 'https://www.korvex.net',
            vip_level_name: 'Gold',
            storage_used: storage.used,
            storage_total: storage.limit,
            storage_used_str: '3 MB',
            storage_limit_str: '10 GB',
            storage_usage_percent: 0.03,
        });
        expect(isVerified()).toBe(true);
    });

    it('lets the storage answer override membership, but not with empty names', async () => {
        installFakeBackend({
            'auth.Service.GetSession': () => signedInSession('merchant42'),
            'auth.Service.GetStorage': () => ({ ...storage, vip_valid: false, vip_level: 3, vip_level_name: '', vip_plan_name: 'Team', vip_expire_at: 1900000000 }),
        });
        await refreshSession();
        expect(session).toMatchObject({ vip_valid: false, vip_level: 3, vip_level_name: 'Gold', vip_plan_name: 'Team', vip_expire_at: 1900000000 });
    });

    it('keeps the session when only the storage call fails', async () => {
        installFakeBackend({
            'auth.Service.GetSession': () => signedInSession('merchant42'),
            'auth.Service.GetStorage': () => {
                throw new Error('site unreachable');
            },
        });
        await refreshSession();
        expect(session).toMatchObject({ logged_in: true, username: 'merchant42', storage_total: 0 });
    });

    it('clears the verified flag when signed out and resets everything when the session cannot be read', async () => {
        const backend = installFakeBackend({ 'auth.Service.GetSession': () => signedOutSession });
        await refreshSession();
        expect(isVerified()).toBe(false);
        expect(backend.called('auth.Service.GetStorage')).toEqual([]);

        session.username = 'left over';
        setVerified(true);
        backend.handlers['auth.Service.GetSession'] = () => {
            throw new Error('bridge down');
        };
        await refreshSession();
        expect(session.username).toBe('');
        expect(isVerified()).toBe(false);
    });
});
