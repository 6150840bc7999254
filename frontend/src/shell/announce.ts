// What screen readers are told: the page's two live regions (LiveRegions.vue) and the upload queue's
// milestones. Toasts speak through them too (see toast.ts): milestones and confirmations politely,
// errors at once.
import { reactive } from 'vue';
import { on, off } from '@/bridge';
import { i18n } from '@/i18n';
import { backendText } from '@/i18n/backendText';

export type Urgency = 'polite' | 'assertive';

export const liveRegions = reactive<Record<Urgency, string>>({ polite: '', assertive: '' });

/** How long a region stays empty before the new text goes in, so that a repeated text is spoken again. */
export const ANNOUNCE_GAP_MS = 50;

const timers: Record<Urgency, ReturnType<typeof setTimeout> | undefined> = { polite: undefined, assertive: undefined };

export function announce(text: string, urgency: Urgency = 'polite'): void {
    const spoken = text.trim();
    if (spoken === '') return;
    clearTimeout(timers[urgency]);
    liveRegions[urgency] = '';
    timers[urgency] = setTimeout(() => (liveRegions[urgency] = spoken), ANNOUNCE_GAP_MS);
}

const t = (key: string, values: Record<string, unknown> = {}) => i18n.global.t(key, values);

const milestones: Record<string, (data: unknown) => void> = {
    'upload:started': (data) => announce(t('upload.announce.started', { count: Number((data as { count?: number } | null)?.count ?? 0) })),
    'upload:failed': (data) => {
        const failed = (data ?? {}) as { fileName?: string; error?: string };
        announce(t('upload.announce.failed', { name: failed.fileName ?? '', error: backendText(failed.error ?? '') }), 'assertive');
    },
    'upload:queue_idle': () => announce(t('upload.announce.idle')),
};

/** Announces the queue's milestones wherever the user is; answers the function that stops it. */
export function announceQueueMilestones(): () => void {
    for (const [name, listener] of Object.entries(milestones)) on(name, listener);
    return () => {
        for (const [name, listener] of Object.entries(milestones)) off(name, listener);
    };
}
