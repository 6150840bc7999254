// Connection state, the network-failure rule for error texts, and the periodic reachability check.
import { reactive } from 'vue';
import * as auth from '@/bridge/auth';

export const connection = reactive({
    offline: false,
    emptyUrl: false,
    checking: false,
    lastMessage: '',
    /** Each increment replays the banner's highlight. */
    flash: 0,
});

const NETWORK_TEXT =
    /(dial tcp|connectex|connection refused|no connection could be made|i\/o timeout|timeout|network is unreachable|connection reset|site url empty|client\.timeout|EOF|wsarecv|actively refused)/i;

export function isNetworkText(text: string | null | undefined): boolean {
    return NETWORK_TEXT.test(text ?? '');
}

/** Records a failure text: network failures and a missing site address put the UI offline. */
export function markNetworkText(text: string): void {
    const lower = text.toLowerCase();
    const empty = lower.includes('site url empty');
    if (isNetworkText(text) || empty) connection.offline = true;
    if (empty) connection.emptyUrl = true;
    connection.lastMessage = text;
}

/**
 * The error-text filter offered to views: network failures, and any failure while offline, are
 * marked and give the fallback, because the offline banner already tells the user.
 */
export function filterErrorText(text: string | null | undefined, fallback = ''): string {
    const trimmed = (text ?? '').trim();
    if (trimmed === '') return fallback;
    if (isNetworkText(trimmed) || connection.offline) {
        markNetworkText(trimmed);
        return fallback;
    }
    return trimmed;
}

let running: Promise<boolean> | null = null;

async function runCheck(): Promise<boolean> {
    connection.checking = true;
    try {
        const res = await auth.Ping();
        const ok = res?.ok === true;
        connection.offline = !ok;
        connection.emptyUrl = res?.empty_url === true;
        connection.lastMessage = ok ? '' : String(res?.message ?? '');
        return ok;
    } catch (err) {
        connection.offline = true;
        connection.lastMessage = err instanceof Error ? err.message : String(err);
        return false;
    } finally {
        connection.checking = false;
    }
}

/** Checks reachability now; a check already running is joined, not repeated. Resolves with "online". */
export function checkConnection(): Promise<boolean> {
    if (!running) running = runCheck().finally(() => (running = null));
    return running;
}

export function flashBanner(): void {
    connection.flash++;
}

/** Checks at once, then every `periodMs` and whenever the window gains focus; returns the stop function. */
export function startConnectionMonitor(periodMs = 15000): () => void {
    const onFocus = () => void checkConnection();
    void checkConnection();
    const timer = window.setInterval(() => void checkConnection(), periodMs);
    window.addEventListener('focus', onFocus);
    return () => {
        window.clearInterval(timer);
        window.removeEventListener('focus', onFocus);
    };
}
