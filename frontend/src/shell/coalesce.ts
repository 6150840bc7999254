// Reloads asked for by a burst of events (one per progress step of every upload) become at most one
// run in flight and one trailing run after it, which sees every change asked for during the first.

export interface Coalesced {
    /** Resolves once a run that started after this request has finished. */
    (): Promise<void>;
    /** Drops a trailing run that has not started; later requests do nothing. */
    stop(): void;
}

export function coalesce(task: () => Promise<void>): Coalesced {
    let current: Promise<void> | null = null;
    let trailing: Promise<void> | null = null;
    let stopped = false;

    const start = (): Promise<void> => {
        if (stopped) return Promise.resolve();
        current = task()
            .catch(() => undefined)
            .finally(() => {
                current = null;
            });
        return current;
    };

    const request = (() => {
        if (stopped) return Promise.resolve();
        if (trailing) return trailing;
        if (!current) return start();
        trailing = current.then(() => {
            trailing = null;
            return start();
        });
        return trailing;
    }) as Coalesced;
    request.stop = () => {
        stopped = true;
    };
    return request;
}
