// A stand-in for the backend on the far side of window.korvexBridge: it speaks the real JSON
// protocol, answers from per-method handlers and records every call.

type Handler = (...args: any[]) => unknown; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface FakeBackend {
    calls: { method: string; args: unknown[] }[];
    handlers: Record<string, Handler>;
    called(method: string): unknown[][];
    emit(event: string, data: unknown): void;
}

interface TestWindow {
    korvexBridge?: (text: string) => Promise<string>;
    __korvexEvent?: (name: string, data: unknown) => void;
}

export function installFakeBackend(handlers: Record<string, Handler> = {}): FakeBackend {
    const backend: FakeBackend = {
        calls: [],
        handlers,
        called: (method) => backend.calls.filter((c) => c.method === method).map((c) => c.args),
        emit: (event, data) => (window as unknown as TestWindow).__korvexEvent?.(event, data),
    };
    (window as unknown as TestWindow).korvexBridge = async (text: string) => {
        const request = JSON.parse(text) as { id: number; method: string; args: unknown[] };
        backend.calls.push({ method: request.method, args: request.args });
        const handler = backend.handlers[request.method];
        if (!handler) {
            // Window operations have no result worth faking.
            if (request.method.startsWith('runtime.')) return JSON.stringify({ id: request.id, result: null });
            return JSON.stringify({ id: request.id, error: `unknown method ${request.method}` });
        }
        try {
            const result = await handler(...request.args);
            return JSON.stringify({ id: request.id, result: result ?? null });
        } catch (err) {
            return JSON.stringify({ id: request.id, error: err instanceof Error ? err.message : String(err) });
        }
    };
    return backend;
}

export function removeFakeBackend(): void {
    delete (window as unknown as TestWindow).korvexBridge;
}

/** Lets pending promise chains (bridge replies, router hooks) run to completion. */
export async function settle(rounds = 10): Promise<void> {
    for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export function signedInSession(username = 'merchant42') {
    return {
        logged_in: true,
        base_url: 'https://www.korvex.net',
        username,
        user_id: 7,
        vip_valid: true,
        vip_level: 2,
        vip_level_name: 'Gold',
        vip_plan_name: '',
        vip_expire_at: 0,
        vip_expire_at_str: '',
    };
}

export const signedOutSession = { logged_in: false, base_url: 'https://www.korvex.net', vip_valid: false, vip_level: 0, vip_expire_at: 0 };

/** For vi.waitFor: the condition usually holds within milliseconds; the limit only catches a hang. */
export const WAIT = { timeout: 30000, interval: 20 };
