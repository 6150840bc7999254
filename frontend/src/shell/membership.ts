// Rules of the user panel and the membership panel.
import type { SessionState } from '@/stores/session';

type Member = Pick<
    SessionState,
    'username' | 'vip_valid' | 'vip_level' | 'vip_level_name' | 'vip_plan_name' | 'vip_expire_at' | 'vip_expire_at_str'
>;

export function avatarLetter(username: string): string {
    const first = Array.from(username.trim())[0];
    return first ? first.toUpperCase() : 'U';
}

export function vipActive(s: Member): boolean {
    return s.vip_valid && s.vip_level > 0;
}

/** The plan's name, or null when the user is an ordinary user (the caller shows its own text). */
export function planLabel(s: Member): string | null {
    if (s.vip_plan_name) return s.vip_plan_name;
    if (s.vip_level_name) return s.vip_level_name;
    if (s.vip_level > 0) return `VIP${s.vip_level}`;
    return null;
}

export function badgeLabel(s: Member): string | null {
    return vipActive(s) || s.vip_level > 0 ? planLabel(s) : null;
}

export type ExpiryText = { kind: 'text'; text: string } | { kind: 'permanent' } | { kind: 'none' };

function twoDigits(n: number): string {
    return String(n).padStart(2, '0');
}

/** Expiry in seconds since 1970, shown as the local date year-month-day. */
export function expiryText(s: Member): ExpiryText {
    if (s.vip_expire_at_str) return { kind: 'text', text: s.vip_expire_at_str };
    if (s.vip_expire_at === 0 && vipActive(s)) return { kind: 'permanent' };
    if (s.vip_expire_at > 0) {
        const d = new Date(s.vip_expire_at * 1000);
        const year = String(d.getFullYear()).padStart(4, '0');
        return { kind: 'text', text: `${year}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}` };
    }
    return { kind: 'none' };
}

/** The site's percentage when it is a usable number, else computed; capped at 100. */
export function usagePercent(sitePercent: unknown, used: number, total: number): number {
    let pct: number;
    if (typeof sitePercent === 'number' && Number.isFinite(sitePercent) && sitePercent >= 0) pct = sitePercent;
    else pct = total > 0 ? (used / total) * 100 : 0;
    return Math.min(100, pct);
}

export type UsageLevel = 'danger' | 'warning' | 'info' | 'ok';

export function usageLevel(percent: number): UsageLevel {
    if (percent >= 90) return 'danger';
    if (percent >= 70) return 'warning';
    if (percent >= 40) return 'info';
    return 'ok';
}

/** Where the membership panel opens beside the user panel (pixels, window coordinates). */
export function panelPosition(
    anchor: { top: number; left: number; right: number },
    panelWidth: number,
    windowWidth: number,
    windowHeight: number,
): { top: number; left: number } {
    const top = Math.max(8, Math.min(anchor.top, windowHeight - 420));
    let left = anchor.right + 10;
    if (left + panelWidth > windowWidth) left = Math.max(8, anchor.left - 290);
    return { top, left };
}
