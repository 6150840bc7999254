import { describe, expect, it } from 'vitest';
import { formatSize, maskUsername, storageSummary } from '@/shell/format';

describe('maskUsername', () => {
    it.each([
        ['', ''],
        ['   ', ''],
        ['a', '*'],
        ['ab', 'a*'],
        ['abc', 'a*c'],
        ['abcd', 'a**d'],
        ['abcde', 'ab**e'],
        ['abcdef', 'ab***f'],
        ['merchan', 'me****n'],
        ['averyverylongname', 'av****e'],
        ['  bob  ', 'b*b'],
        ['张三丰', '张*丰'],
        ['😀bc', '😀*c'],
    ])('masks %j as %j', (name, masked) => {
        expect(maskUsername(name)).toBe(masked);
    });
});

describe('formatSize', () => {
    it.each([
        [0, undefined, '0 B'],
        [1023, undefined, '1023 B'],
        [1024, undefined, '1.0 KB'],
        [1536, undefined, '1.5 KB'],
        [1024 * 1024 - 1, undefined, '1024.0 KB'],
        [1024 * 1024, undefined, '1.0 MB'],
        [5.25 * 1024 * 1024, undefined, '5.3 MB'],
        [1024 ** 3, undefined, '1.00 GB'],
        [10.5 * 1024 ** 3, undefined, '10.50 GB'],
        [1536, 2, '1.50 KB'],
        [-5, undefined, '0 B'],
        [Number.NaN, undefined, '0 B'],
    ])('formats %d bytes (digits %s) as %j', (bytes, digits, text) => {
        expect(formatSize(bytes, digits)).toBe(text);
    });
});

describe('storageSummary', () => {
    it('gives no figures while the quota is unknown, so the placeholder shows', () => {
        expect(storageSummary(500, 0)).toBeNull();
    });

    it('formats used and total as sizes', () => {
        expect(storageSummary(512 * 1024 * 1024, 10 * 1024 ** 3)).toEqual({ used: '512.0 MB', total: '10.00 GB' });
    });
});
