import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, hasBridge, off, on } from '@/bridge';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

type W = { webkit?: unknown; korvexBridge?: unknown; __korvexEvent?: (n: string, d: unknown) => void };
const w = window as unknown as W;

afterEach(() => {
    removeFakeBackend();
    delete w.webkit;
});

describe('bridge', () => {
    it('sends the call as JSON text with an id, the method and the arguments in order', async () => {
        const sent: string[] = [];
        w.korvexBridge = async (text: string) => {
            sent.push(text);
            const { id } = JSON.parse(text);
            return JSON.stringify({ id, result: { ok: true } });
        };
        await expect(call('auth.Service.Login', 'ann', 'pw', true, 'ab12', 'k1')).resolves.toEqual({ ok: true });
        await call('auth.Service.Ping');
        const [first, second] = sent.map((s) => JSON.parse(s));
        expect(first).toMatchObject({ method: 'auth.Service.Login', args: ['ann', 'pw', true, 'ab12', 'k1'] });
        expect(second.args).toEqual([]);
        expect(second.id).not.toBe(first.id);
    });

    it('rejects with an Error carrying the backend text unchanged', async () => {
        installFakeBackend({
            'files.Service.Rename': () => {
                throw new Error('上传队列已满（最多 3 个），请先上传或清空后再添加');
            },
        });
        await expect(call('files.Service.Rename')).rejects.toThrow('上传队列已满（最多 3 个），请先上传或清空后再添加');
        await expect(call('no.Such.Method')).rejects.toThrow('unknown method no.Such.Method');
    });

    it('rejects when the reply is not JSON or when no backend is attached', async () => {
        w.korvexBridge = async () => 'not json';
        await expect(call('app.App.GetVersion')).rejects.toThrow('invalid bridge reply');
        removeFakeBackend();
        expect(hasBridge()).toBe(false);
        await expect(call('app.App.GetVersion')).rejects.toThrow('bridge unavailable');
    });

    it('prefers the WebKit message handler over the test transport', async () => {
        const postMessage = vi.fn(async (text: string) => JSON.stringify({ id: JSON.parse(text).id, result: '2.9.1' }));
        const fallback = vi.fn();
        w.webkit = { messageHandlers: { korvex: { postMessage } } };
        w.korvexBridge = fallback;
        await expect(call('app.App.GetVersion')).resolves.toBe('2.9.1');
        expect(postMessage).toHaveBeenCalledOnce();
        expect(fallback).not.toHaveBeenCalled();
    });

    it('dispatches backend events to every listener until it unsubscribes, even when one throws', () => {
        const seen: unknown[] = [];
        const failing = () => {
            throw new Error('boom');
        };
        const listener = (data: unknown) => seen.push(data);
        const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
        on('upload:progress', failing);
        on('upload:progress', listener);
        w.__korvexEvent?.('upload:progress', { id: 1 });
        off('upload:progress', listener);
        w.__korvexEvent?.('upload:progress', { id: 2 });
        off('upload:progress', failing);
        expect(seen).toEqual([{ id: 1 }]);
        expect(quiet).toHaveBeenCalled();
    });
});
