import { describe, expect, it } from 'vitest';
import { OVERSCAN, ROW_STEP, spanOf } from '@/views/upload/rowWindow';

const rows = (count: number, height = 50) => Array.from({ length: count }, () => height);

describe('spanOf', () => {
    it('draws the rows the view touches, widened by the overscan and rounded out to whole steps', () => {
        interface Case {
            what: string;
            heights: number[];
            top: number;
            bottom: number;
            start: number;
            end: number;
        }
        const cases: Case[] = [
            { what: 'the list begins in the view', heights: rows(200), top: -300, bottom: 200, start: 0, end: 8 },
            { what: 'the list fills the view', heights: rows(200), top: 5000, bottom: 5500, start: 96, end: 116 },
            { what: 'a row cut by the top edge is drawn', heights: rows(200), top: 5049, bottom: 5500, start: 96, end: 116 },
            { what: 'the list lies below the view', heights: rows(200), top: -1000, bottom: -500, start: 0, end: 4 },
            { what: 'the view is past the end', heights: rows(200), top: 20000, bottom: 20500, start: 196, end: 200 },
            { what: 'the view shows the last rows', heights: rows(200), top: 9700, bottom: 10200, start: 188, end: 200 },
            { what: 'a short list is drawn whole', heights: rows(5), top: -300, bottom: 400, start: 0, end: 5 },
            { what: 'an empty list', heights: [], top: 0, bottom: 500, start: 0, end: 0 },
            // Rows of two heights: 100 px for the first ten, 40 px after them.
            { what: 'rows of two heights', heights: [...rows(10, 100), ...rows(100, 40)], top: 1000, bottom: 1400, start: 4, end: 24 },
        ];
        for (const c of cases) expect(spanOf(c.heights, c.top, c.bottom), c.what).toEqual({ start: c.start, end: c.end });
    });

    it('starts on a whole step wherever the view is, so that a striped table keeps its stripes', () => {
        expect(ROW_STEP % 2).toBe(0);
        for (let top = 0; top < 10000; top += 37) {
            const { start, end } = spanOf(rows(200), top, top + 500);
            expect(start % ROW_STEP).toBe(0);
            expect(start).toBeLessThanOrEqual(Math.max(0, Math.floor(top / 50) - OVERSCAN));
            expect(end).toBeGreaterThanOrEqual(Math.min(200, Math.ceil((top + 500) / 50) + OVERSCAN));
        }
    });
});
