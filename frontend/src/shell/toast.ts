// Toasts: error toasts with the quiet-offline rule (network failures go to the offline banner instead),
// every toast told to screen readers, backend texts in the UI's language.
import { ElMessage } from 'element-plus';
import type { MessageHandler, MessageOptions, MessageParams } from 'element-plus';
import { connection, isNetworkText, markNetworkText } from '@/stores/connection';
import { gateMode } from '@/stores/gate';
import { backendText } from '@/i18n/backendText';
import { announce } from './announce';

function textOf(params: MessageParams | undefined): string {
    if (typeof params === 'string') return params;
    if (params && typeof params === 'object' && 'message' in params) {
        const message = (params as MessageOptions).message;
        return typeof message === 'string' ? message : '';
    }
    return '';
}

/**
 * Whether an error toast with this text may be shown. Outside gate mode network failures, and any
 * failure while offline, are only marked: the banner speaks for them. In gate mode the banner is
 * hidden, so the toast is the only way the user learns of the failure and it is shown.
 */
export function allowErrorToast(text: string): boolean {
    const quiet = isNetworkText(text) || connection.offline;
    if (!quiet) return true;
    markNetworkText(text);
    return gateMode.value;
}

let installed = false;

type Kind = 'success' | 'warning' | 'info' | 'error';
const KINDS: readonly Kind[] = ['success', 'warning', 'info', 'error'];

/**
 * Routes every toast of the app, including later views', through the rules: an error toast obeys the
 * quiet-offline rule, and what a toast says is told to screen readers through the live regions (errors
 * at once, the others politely) instead of by the toast itself, which would interrupt with every one.
 */
export function installToasts(): void {
    if (installed) return;
    installed = true;
    for (const kind of KINDS) {
        const original = ElMessage[kind];
        ElMessage[kind] = ((params?: MessageParams) => {
            const text = textOf(params);
            if (kind === 'error' && text !== '' && !allowErrorToast(text)) return { close: () => undefined } as MessageHandler;
            const handler = original(params);
            const toasts = document.querySelectorAll('.el-message');
            toasts[toasts.length - 1]?.setAttribute('aria-hidden', 'true');
            announce(text, kind === 'error' ? 'assertive' : 'polite');
            return handler;
        }) as typeof original;
    }
}

/**
 * Shows an error toast with the text (a backend text in the UI's language), or the fallback when the
 * text is empty.
 */
export function toastError(text: string | null | undefined, fallback = ''): void {
    const shown = backendText((text ?? '').trim()) || fallback;
    if (shown) ElMessage.error(shown);
}

export function toastSuccess(text: string | null | undefined, fallback = ''): void {
    const shown = backendText((text ?? '').trim()) || fallback;
    if (shown) ElMessage.success(shown);
}

export function toastWarning(text: string | null | undefined, fallback = ''): void {
    const shown = backendText((text ?? '').trim()) || fallback;
    if (shown) ElMessage.warning(shown);
}

export function errorMessage(err: unknown): string {
    return err instanceof Error ? err.message : String(err ?? '');
}
