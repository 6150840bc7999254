import { describe, expect, it } from 'vitest';
import { concurrencyMax, readLimits, unknownLimits, vipLabel } from '../limits';

describe('readLimits', () => {
    it.each([
        [{ max_concurrent_files: 3, is_vip: true, vip_level: 2 }, { known: true, cap: 3, vip: true, level: 2 }],
        [{ max_concurrent_files: 12 }, { known: true, cap: 8, vip: false, level: 0 }],
        [{ max_concurrent_files: 0, is_vip: true }, { known: true, cap: 1, vip: true, level: 0 }],
        [{ max_concurrent_files: '5', is_vip: 'yes' }, { known: true, cap: 5, vip: false, level: 0 }],
        [{ max_concurrent_files: -2, vip_level: -1 }, { known: true, cap: 1, vip: false, level: 0 }],
        [null, { known: true, cap: 1, vip: false, level: 0 }],
    ])('reads %j', (raw, want) => {
        expect(readLimits(raw)).toEqual(want);
    });
});

describe('vipLabel', () => {
    it.each([
        [{ vip: true, level: 2 }, 'VIP2'],
        [{ vip: true, level: 0 }, 'VIP'],
        [{ vip: false, level: 3 }, 'Free'],
    ])('labels %j as %s', (fields, want) => {
        expect(vipLabel({ ...unknownLimits(), known: true, ...fields }, 'Free')).toBe(want);
    });
});

describe('concurrencyMax', () => {
    it('is the site cap once known, and never below the stored value while it is not', () => {
        expect(concurrencyMax(readLimits({ max_concurrent_files: 3 }), 5)).toBe(3);
        expect(concurrencyMax(unknownLimits(), 5)).toBe(5);
        expect(concurrencyMax(unknownLimits(), 1)).toBe(1);
    });
});
