import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkConnection, connection, filterErrorText, isNetworkText, markNetworkText } from '@/stores/connection';
import { gate } from '@/stores/gate';
import { allowErrorToast } from '@/shell/toast';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

function online(): void {
    Object.assign(connection, { offline: false, emptyUrl: false, checking: false, lastMessage: '' });
}

beforeEach(online);
afterEach(removeFakeBackend);

describe('connection', () => {
    it.each([
        ['Post "https://x/api": dial tcp 10.0.0.1:443: connect: connection refused', true],
        ['Couldn\'t connect to server: Connection refused', true],
        ['read tcp: i/o timeout', true],
        ['Operation timed out after 8000 milliseconds (Timeout was reached)', true],
        ['network is unreachable', true],
        ['connection reset by peer', true],
        ['site url empty', true],
        ['unexpected EOF', true],
        ['No connection could be made because the target machine actively refused it', true],
        ['账号或密码错误', false],
        ['Incorrect username or password', false],
        ['', false],
    ])('%j is a network failure: %s', (text, network) => {
        expect(isNetworkText(text)).toBe(network);
    });

    it('marks network texts as offline and a missing address as empty', () => {
        markNetworkText('dial tcp: connection refused');
        expect(connection).toMatchObject({ offline: true, emptyUrl: false, lastMessage: 'dial tcp: connection refused' });
        online();
        markNetworkText('site url empty');
        expect(connection).toMatchObject({ offline: true, emptyUrl: true });
        online();
        markNetworkText('quota exceeded');
        expect(connection.offline).toBe(false);
    });

    it('filters error texts for views: network failures and anything while offline give the fallback', () => {
        expect(filterErrorText('  ', 'fallback')).toBe('fallback');
        expect(filterErrorText('文件不存在', 'fallback')).toBe('文件不存在');
        expect(filterErrorText('dial tcp: i/o timeout', 'fallback')).toBe('fallback');
        expect(connection.offline).toBe(true);
        expect(filterErrorText('文件不存在')).toBe('');
        expect(connection.lastMessage).toBe('文件不存在');
    });

    it('hides network error toasts in the workbench but not on the gate pages, where no banner shows', () => {
        gate.splash = false;
        gate.path = '/upload';
        expect(allowErrorToast('dial tcp: connection refused')).toBe(false);
        expect(connection.offline).toBe(true);
        expect(allowErrorToast('名称已存在')).toBe(false);
        gate.path = '/login';
        expect(allowErrorToast('dial tcp: connection refused')).toBe(true);
        online();
        gate.path = '/upload';
        expect(allowErrorToast('名称已存在')).toBe(true);
    });

    it('reads reachability from Ping and joins a check that is already running', async () => {
        let pings = 0;
        let answer = { ok: false, message: 'dial tcp: connection refused', empty_url: false };
        installFakeBackend({
            'auth.Service.Ping': () => {
                pings++;
                return answer;
            },
        });
        const [a, b] = await Promise.all([checkConnection(), checkConnection()]);
        expect([a, b]).toEqual([false, false]);
        expect(pings).toBe(1);
        expect(connection).toMatchObject({ offline: true, checking: false, lastMessage: 'dial tcp: connection refused' });

        answer = { ok: true, message: '', empty_url: false };
        await expect(checkConnection()).resolves.toBe(true);
        expect(connection).toMatchObject({ offline: false, lastMessage: '' });
    });

    it('counts a failed Ping call as offline with its text', async () => {
        installFakeBackend({
            'auth.Service.Ping': () => {
                throw new Error('client unavailable');
            },
        });
        await expect(checkConnection()).resolves.toBe(false);
        expect(connection).toMatchObject({ offline: true, lastMessage: 'client unavailable' });
    });
});
