import { describe, expect, it } from 'vitest';
import { avatarLetter, badgeLabel, expiryText, panelPosition, planLabel, usageLevel, usagePercent, vipActive } from '@/shell/membership';

const ordinary = {
    username: 'ann',
    vip_valid: false,
    vip_level: 0,
    vip_level_name: '',
    vip_plan_name: '',
    vip_expire_at: 0,
    vip_expire_at_str: '',
};

describe('membership rules', () => {
    it('takes the first letter of the name in upper case, or U', () => {
        expect(avatarLetter('merchant')).toBe('M');
        expect(avatarLetter('  ')).toBe('U');
    });

    it.each([
        ['ordinary user', {}, false, null, null],
        ['plan name first', { vip_valid: true, vip_level: 2, vip_plan_name: 'Pro Yearly', vip_level_name: 'Gold' }, true, 'Pro Yearly', 'Pro Yearly'],
        ['level name next', { vip_valid: true, vip_level: 2, vip_level_name: 'Gold' }, true, 'Gold', 'Gold'],
        ['VIP and the level last', { vip_valid: true, vip_level: 3 }, true, 'VIP3', 'VIP3'],
        ['expired member keeps the badge of the level', { vip_valid: false, vip_level: 1 }, false, 'VIP1', 'VIP1'],
        ['valid flag without a level is not VIP', { vip_valid: true, vip_level: 0, vip_level_name: 'Trial' }, false, 'Trial', null],
    ])('%s', (_name, over, active, plan, badge) => {
        const s = { ...ordinary, ...over };
        expect(vipActive(s)).toBe(active);
        expect(planLabel(s)).toBe(plan);
        expect(badgeLabel(s)).toBe(badge);
    });

    it('shows the expiry as the site text, permanent, a local date or nothing', () => {
        const active = { ...ordinary, vip_valid: true, vip_level: 1 };
        expect(expiryText({ ...active, vip_expire_at_str: '2027-01-31 23:59' })).toEqual({ kind: 'text', text: '2027-01-31 23:59' });
        expect(expiryText(active)).toEqual({ kind: 'permanent' });
        const at = new Date(2027, 2, 5, 12, 0, 0).getTime() / 1000;
        expect(expiryText({ ...active, vip_expire_at: at })).toEqual({ kind: 'text', text: '2027-03-05' });
        expect(expiryText(ordinary)).toEqual({ kind: 'none' });
    });

    it.each([
        [42.5, 1, 10, 42.5],
        [0, 5, 10, 0],
        [null, 25, 100, 25],
        [Number.NaN, 50, 200, 25],
        [-1, 3, 4, 75],
        [150, 0, 10, 100],
        [undefined, 30, 10, 100],
        [undefined, 5, 0, 0],
    ])('uses the site percentage %s when usable, else used %d of %d: %d', (site, used, total, expected) => {
        expect(usagePercent(site, used, total)).toBe(expected);
    });

    it.each([
        [95, 'danger'],
        [90, 'danger'],
        [70, 'warning'],
        [40, 'info'],
        [39.99, 'ok'],
    ])('colours %d %% as %s', (pct, level) => {
        expect(usageLevel(pct)).toBe(level);
    });

    it('opens the panel beside the user panel, or to its left when it would overflow', () => {
        const anchor = { top: 40, left: 10, right: 200 };
        expect(panelPosition(anchor, 280, 1200, 800)).toEqual({ top: 40, left: 210 });
        expect(panelPosition({ top: 40, left: 500, right: 700 }, 280, 900, 800)).toEqual({ top: 40, left: 210 });
        expect(panelPosition(anchor, 280, 400, 800).left).toBe(8);
        expect(panelPosition({ top: 700, left: 10, right: 200 }, 280, 1200, 800).top).toBe(380);
        expect(panelPosition({ top: 100, left: 10, right: 200 }, 280, 1200, 300).top).toBe(8);
    });
});
