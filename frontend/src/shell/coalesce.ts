// Reloads asked for by a burst of events (one per progress step of every upload) become at most one
// run in flight and one trailing run after it, which sees every change asked for during the first.
// With a spacing, a trailing run also waits until that long after the previous run started, so a
// queue that never pauses costs a bounded number of runs per second.

export interface Coalesced {
    /** Resolves once a run that started after this request has finished. */
    (): Promise<void>;
    /** Drops a trailing run that has not started; later requests do nothing. */
    stop(): void;
}

export function coalesce(task: () => Promise<void>, spacingMs = 0): Coalesced {
    let current: Promise<void> | null = null;
    let trailing: Promise<void> | null = null;
    let stopped = false;
    let startedAt = -Infinity;

    const start = (): Promise<void> => {
        if (stopped) return Promise.resolve();
        startedAt = Date.now();
        current = task()
            .catch(() => undefined)
            .finally(() => {
                current = null;
            });
        return current;
    };

    const spaced = (): Promise<void> => {
        const wait = startedAt + spacingMs - Date.now();
        return wait > 0 ? new Promise((resolve) => setTimeout(resolve, wait)) : Promise.resolve();
    };

    const request = (() => {
        if (stopped) return Promise.resolve();
        if (trailing) return trailing;
        if (!current && startedAt + spacingMs <= Date.now()) return start();
        const go = (): Promise<void> => {
            trailing = null;
            return start();
        };
        const previous = current ?? Promise.resolve();
        trailing = spacingMs > 0 ? previous.then(spaced).then(go) : previous.then(go);
        return trailing;
    }) as Coalesced;
    request.stop = () => {
        stopped = true;
    };
    return request;
}
