// Error toasts with the quiet-offline rule: network failures go to the offline banner instead.
import { ElMessage } from 'element-plus';
import type { MessageHandler, MessageOptions, MessageParams } from 'element-plus';
import { connection, isNetworkText, markNetworkText } from '@/stores/connection';
import { gateMode } from '@/stores/gate';
import { backendText } from '@/i18n/backendText';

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

/** Routes every ElMessage.error of the app, including later views', through the rule. */
export function installQuietOffline(): void {
    if (installed) return;
    installed = true;
    const original = ElMessage.error;
    ElMessage.error = ((params?: MessageParams) => {
        const text = textOf(params);
        if (text !== '' && !allowErrorToast(text)) return { close: () => undefined } as MessageHandler;
        return original(params);
    }) as typeof ElMessage.error;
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
