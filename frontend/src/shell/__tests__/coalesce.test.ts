import { describe, expect, it } from 'vitest';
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
});
