import { describe, expect, it } from 'vitest';
import { dayCount, dayLabel, formatBytes, period, periodTotal, quotaFigures, rankCardLine, usagePercent } from '../figures';

describe('stats figures', () => {
    it.each([
        [0, '0 B'],
        [1023, '1023 B'],
        [1024, '1.0 KB'],
        [1536, '1.5 KB'],
        [1048576, '1.0 MB'],
        [1024 * 1024 * 1024 - 1, '1024.0 MB'],
        [5368709120, '5.00 GB'],
        ['1536', '0 B'],
        [null, '0 B'],
        [undefined, '0 B'],
        [Number.NaN, '0 B'],
    ])('writes %j bytes as %s', (value, text) => {
        expect(formatBytes(value)).toBe(text);
    });

    it.each([
        ['2025-01-09', '01-09'],
        ['2025-01-10', '01-10'],
        ['01-09', '01-09'],
        ['Mon', 'Mon'],
        ['', ''],
        ['2025-W02-long', 'W02-long'],
    ])('shows the day label %j as %j', (label, shown) => {
        expect(dayLabel(label)).toBe(shown);
    });

    it.each([
        [93.6, 94],
        [89.4, 89],
        [120, 100],
        [-3, 0],
        [undefined, 0],
        ['abc', 0],
    ])('rounds and clamps the usage %j to %d per cent', (value, percent) => {
        expect(usagePercent({ usage_percent: value as number })).toBe(percent);
    });

    it('reads a quota of 0 or less as unlimited and never shows a negative remainder', () => {
        expect(quotaFigures({ traffic_used: 1536, traffic_limit: 0, traffic_remaining: 500 })).toEqual({ used: '1.5 KB', limit: null, remaining: null });
        expect(quotaFigures({ traffic_limit: -1 })).toEqual({ used: '0 B', limit: null, remaining: null });
        expect(quotaFigures({ traffic_used: 2048, traffic_limit: 1024, traffic_remaining: -1024 })).toEqual({
            used: '2.0 KB',
            limit: '1.0 KB',
            remaining: '0 B',
        });
        expect(quotaFigures({ traffic_used: 1, traffic_limit: 5368709120, traffic_remaining: 5368709119 }).limit).toBe('5.00 GB');
    });

    it('names the period only when the map has a year, and totals from the text or the bytes', () => {
        expect(period({ year: 2025, month: 3 })).toEqual({ year: 2025, month: 3 });
        expect(period({ month: 3 })).toBeNull();
        expect(periodTotal({ total_traffic_str: '3.2 GB', total_traffic: 1, total_requests: 42 })).toEqual({ traffic: '3.2 GB', requests: 42 });
        expect(periodTotal({ total_traffic: 1536 })).toEqual({ traffic: '1.5 KB', requests: 0 });
    });

    it('builds the ranking card line and the day count', () => {
        expect(rankCardLine({ filename: 'a.png', visits: 12, unique_ips: 5 }, 'Visits', 'Unique IPs')).toBe('Visits 12 · Unique IPs 5');
        expect(rankCardLine({ filename: 'a.png' }, '访问', '独立 IP')).toBe('访问 0 · 独立 IP 0');
        expect([dayCount(30), dayCount('30'), dayCount(undefined)]).toEqual([30, 7, 7]);
    });
});
