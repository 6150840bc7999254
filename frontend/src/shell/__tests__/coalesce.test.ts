import { afterEach, describe, expect, it, vi } from 'vitest';
import { coalesce } from '@/shell/coalesce';

function gate() {
    let open: () => void = () => undefined;
    const promise = new Promise<void>((resolve) => (open = resolve));
    return { promise, open };
}

describe('coalesce', () => {
    it('runs a burst as the run in flight plus one trailing run that sees the whole burst', async () => {
        const gates = [gate(), gate()];
        let runs = 0;
        const reload = coalesce(async () => {
            await gates[runs++].promise;
        });
        const first = reload();
        const burst = Array.from({ length: 50 }, () => reload());
        expect(runs).toBe(1);
        gates[0].open();
        await first;
        expect(runs).toBe(2);
        gates[1].open();
        await Promise.all(burst);
        expect(runs).toBe(2);
        expect(new Set(burst).size).toBe(1);
    });

    it('goes on after a failing run and runs nothing once stopped', async () => {
        let runs = 0;
        const reload = coalesce(async () => {
            runs++;
            throw new Error('list failed');
        });
        await reload();
        await reload();
        expect(runs).toBe(2);
        const held = gate();
        const slow = coalesce(async () => {
            runs++;
            await held.promise;
        });
        const inFlight = slow();
        const trailing = slow();
        slow.stop();
        held.open();
        await Promise.all([inFlight, trailing]);
        expect(runs).toBe(3);
        await slow();
        expect(runs).toBe(3);
    });

    describe('with a spacing', () => {
        afterEach(() => vi.useRealTimers());

        it('starts a trailing run no sooner than the spacing after the previous start, and a lone request at once', async () => {
            vi.useFakeTimers();
            const starts: number[] = [];
            const reload = coalesce(async () => {
                starts.push(Date.now());
            }, 500);
            const t0 = Date.now();
            await reload();
            const later = reload(); // the first run has ended, but only just
            await vi.advanceTimersByTimeAsync(499);
            expect(starts).toHaveLength(1);
            await vi.advanceTimersByTimeAsync(1);
            await later;
            expect(starts.map((t) => t - t0)).toEqual([0, 500]);

            // A burst over two seconds of a never-pausing queue: one run per spacing, the last request seen.
            for (let ms = 0; ms < 2000; ms += 50) {
                void reload();
                await vi.advanceTimersByTimeAsync(50);
            }
            const last = reload();
            await vi.advanceTimersByTimeAsync(500);
            await last;
            expect(starts.length).toBeLessThanOrEqual(2 + 5);
            expect(Date.now() - starts[starts.length - 1]).toBeLessThan(500);

            await vi.advanceTimersByTimeAsync(600);
            const quiet = Date.now();
            await reload();
            expect(starts[starts.length - 1]).toBe(quiet);
        });
    });
});

