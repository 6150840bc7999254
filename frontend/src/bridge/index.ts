// The one channel between the UI and the backend. A call is a JSON text sent through the first
// transport the page has: the WebKitGTK message handler of the desktop shell, or a function that
// tests install. Events arrive through window.__korvexEvent, which this module installs at load.

type Reply = { id?: number; result?: unknown; error?: unknown };
type Transport = (text: string) => Promise<unknown>;
export type Listener = (data: unknown) => void;

interface BridgeWindow {
    webkit?: { messageHandlers?: { korvex?: { postMessage(text: string): Promise<unknown> } } };
    korvexBridge?: Transport;
    __korvexEvent?: (name: string, data: unknown) => void;
}

const bridgeWindow = window as unknown as BridgeWindow;
const listeners = new Map<string, Set<Listener>>();
let nextId = 1;

function transport(): Transport | null {
    const handler = bridgeWindow.webkit?.messageHandlers?.korvex;
    if (handler && typeof handler.postMessage === 'function') return (text) => handler.postMessage(text);
    if (typeof bridgeWindow.korvexBridge === 'function') return bridgeWindow.korvexBridge;
    return null;
}

/** Whether a backend is attached to this page at all. */
export function hasBridge(): boolean {
    return transport() !== null;
}

function readReply(raw: unknown): Reply {
    if (typeof raw === 'string') {
        try {
            return JSON.parse(raw) as Reply;
        } catch {
            throw new Error('invalid bridge reply');
        }
    }
    if (raw && typeof raw === 'object') return raw as Reply;
    throw new Error('invalid bridge reply');
}

/**
 * Calls a bound backend method ("ns.Type.Method"). Resolves with the method's result and rejects
 * with an Error carrying the backend's text unchanged.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- callers type the result they expect
export async function call<T = any>(method: string, ...args: unknown[]): Promise<T> {
    const send = transport();
    if (!send) throw new Error('bridge unavailable');
    const id = nextId++;
    const reply = readReply(await send(JSON.stringify({ id, method, args })));
    if (reply.error !== undefined && reply.error !== null) throw new Error(String(reply.error));
    return reply.result as T;
}

export function on(event: string, fn: Listener): void {
    let set = listeners.get(event);
    if (!set) {
        set = new Set();
        listeners.set(event, set);
    }
    set.add(fn);
}

export function off(event: string, fn: Listener): void {
    listeners.get(event)?.delete(fn);
}

function dispatch(name: string, data: unknown): void {
    // Copy first: a listener may unsubscribe itself while being called.
    for (const fn of [...(listeners.get(name) ?? [])]) {
        try {
            fn(data);
        } catch (err) {
            console.error(`listener of ${name} failed`, err);
        }
    }
}

bridgeWindow.__korvexEvent = dispatch;
