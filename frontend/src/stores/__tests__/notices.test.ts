import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acquireNotices, badgeText, BLINK_MS, notices, POLL_MS, releaseNotices, shouldBlink } from '@/stores/notices';
import { resetSession, session } from '@/stores/session';
import { installFakeBackend, removeFakeBackend, type FakeBackend } from '@/testing/fakeBackend';

let counts = { unread_messages: 3, unread_ticket_replies: 0 };
let backend: FakeBackend;

beforeEach(() => {
    vi.useFakeTimers();
    counts = { unread_messages: 3, unread_ticket_replies: 0 };
    backend = installFakeBackend({ 'auth.Service.GetNotificationCount': () => counts });
    session.logged_in = true;
});

afterEach(() => {
    releaseNotices();
    resetSession();
    removeFakeBackend();
    vi.useRealTimers();
});

describe('notices', () => {
    it.each([
        [-1, 5, false],
        [3, 4, true],
        [4, 4, false],
        [4, 2, false],
        [0, 1, true],
    ])('blinks going from %d to %d: %s', (prev, next, blink) => {
        expect(shouldBlink(prev, next)).toBe(blink);
    });

    it('shows counts above 99 as 99+', () => {
        expect(badgeText(99)).toBe('99');
        expect(badgeText(100)).toBe('99+');
    });

    it('never blinks on the first fetch, blinks for five seconds when a count rises', async () => {
        acquireNotices();
        await vi.advanceTimersByTimeAsync(0);
        expect(notices.messages).toBe(3);
        expect(notices.blinking).toBe(false);

        counts = { unread_messages: 4, unread_ticket_replies: 0 };
        await vi.advanceTimersByTimeAsync(POLL_MS);
        expect(notices.messages).toBe(4);
        expect(notices.blinking).toBe(true);
        await vi.advanceTimersByTimeAsync(BLINK_MS - 1);
        expect(notices.blinking).toBe(true);
        await vi.advanceTimersByTimeAsync(1);
        expect(notices.blinking).toBe(false);
    });

    it('polls once for all users and stops when the last one leaves', async () => {
        acquireNotices();
        acquireNotices();
        await vi.advanceTimersByTimeAsync(0);
        expect(backend.called('auth.Service.GetNotificationCount')).toHaveLength(1);
        releaseNotices();
        await vi.advanceTimersByTimeAsync(POLL_MS);
        expect(backend.called('auth.Service.GetNotificationCount')).toHaveLength(2);
        releaseNotices();
        await vi.advanceTimersByTimeAsync(POLL_MS * 3);
        expect(backend.called('auth.Service.GetNotificationCount')).toHaveLength(2);
    });

    it('fetches when the window gains focus and clears everything on sign-out', async () => {
        acquireNotices();
        await vi.advanceTimersByTimeAsync(0);
        counts = { unread_messages: 3, unread_ticket_replies: 2 };
        window.dispatchEvent(new Event('focus'));
        await vi.advanceTimersByTimeAsync(0);
        expect(notices.tickets).toBe(2);
        expect(notices.blinking).toBe(true);

        session.logged_in = false;
        await vi.advanceTimersByTimeAsync(0);
        expect(notices).toMatchObject({ messages: 0, tickets: 0, prevMessages: -1, prevTickets: -1, blinking: false });
    });

    it('asks nothing while signed out', async () => {
        session.logged_in = false;
        acquireNotices();
        await vi.advanceTimersByTimeAsync(POLL_MS);
        expect(backend.called('auth.Service.GetNotificationCount')).toHaveLength(0);
        expect(notices.messages).toBe(0);
    });

    it('keeps the last counts when a poll fails', async () => {
        acquireNotices();
        await vi.advanceTimersByTimeAsync(0);
        backend.handlers['auth.Service.GetNotificationCount'] = () => {
            throw new Error('site unreachable');
        };
        await vi.advanceTimersByTimeAsync(POLL_MS);
        expect(notices.messages).toBe(3);
    });
});
