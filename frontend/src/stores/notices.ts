// Unread notice counts, polled while at least one component shows them.
import { reactive, watch } from 'vue';
import * as auth from '@/bridge/auth';
import { session } from './session';

export const POLL_MS = 30000;
export const BLINK_MS = 5000;

export const notices = reactive({
    messages: 0,
    tickets: 0,
    /** −1 until the first fetch, so the first answer never blinks. */
    prevMessages: -1,
    prevTickets: -1,
    blinking: false,
});

/** The bell blinks when a count rose above a value seen before. */
export function shouldBlink(previous: number, next: number): boolean {
    return previous >= 0 && next > previous;
}

export function badgeText(count: number): string {
    return count > 99 ? '99+' : String(count);
}

let blinkTimer = 0;

function blink(): void {
    notices.blinking = true;
    window.clearTimeout(blinkTimer);
    blinkTimer = window.setTimeout(() => (notices.blinking = false), BLINK_MS);
}

function clearCounts(): void {
    notices.messages = 0;
    notices.tickets = 0;
    notices.prevMessages = -1;
    notices.prevTickets = -1;
    notices.blinking = false;
    window.clearTimeout(blinkTimer);
}

export async function fetchNotices(): Promise<void> {
    if (!session.logged_in) {
        notices.messages = 0;
        notices.tickets = 0;
        return;
    }
    try {
        const res = await auth.GetNotificationCount();
        const messages = Number(res?.unread_messages) || 0;
        const tickets = Number(res?.unread_ticket_replies) || 0;
        const rose = shouldBlink(notices.prevMessages, messages) || shouldBlink(notices.prevTickets, tickets);
        notices.messages = messages;
        notices.tickets = tickets;
        notices.prevMessages = messages;
        notices.prevTickets = tickets;
        if (rose) blink();
    } catch {
        // Counts are optional; the next poll tries again.
    }
}

let users = 0;
let stopPolling: (() => void) | null = null;

function startPolling(): () => void {
    const onVisible = () => {
        if (document.visibilityState === 'visible') void fetchNotices();
    };
    const onFocus = () => void fetchNotices();
    const timer = window.setInterval(() => void fetchNotices(), POLL_MS);
    const stopWatch = watch(
        () => session.logged_in,
        (signedIn) => (signedIn ? void fetchNotices() : clearCounts()),
    );
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', onFocus);
    void fetchNotices();
    return () => {
        window.clearInterval(timer);
        stopWatch();
        document.removeEventListener('visibilitychange', onVisible);
        window.removeEventListener('focus', onFocus);
    };
}

/** Called by each component that shows the counts; the first one starts polling. */
export function acquireNotices(): void {
    users++;
    if (users === 1) stopPolling = startPolling();
}

/** The last component to leave stops polling. */
export function releaseNotices(): void {
    if (users === 0) return;
    users--;
    if (users === 0 && stopPolling) {
        stopPolling();
        stopPolling = null;
    }
}
