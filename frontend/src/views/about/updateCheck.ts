// The About page's manual update check. A newer release arrives as the "update:available" event
// while the call runs or shortly after; the call itself fails when the site could not be asked.
import * as updatecheck from '@/bridge/updatecheck';
import { errorMessage } from '@/shell/toast';
import { update } from '@/stores/update';

/** How long the event of a newer release may trail the call's answer. */
export const EVENT_GRACE_MS = 400;

export type CheckOutcome =
    | { kind: 'available'; version: string }
    /** Nothing newer, or a release the user snoozed or dismissed. */
    | { kind: 'upToDate' }
    | { kind: 'failed'; message: string };

const pause = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

export async function checkForUpdates(): Promise<CheckOutcome> {
    const before = update.payload;
    try {
        await updatecheck.CheckUpdateNow();
    } catch (err) {
        return { kind: 'failed', message: errorMessage(err) };
    }
    await pause(EVENT_GRACE_MS);
    const now = update.payload;
    if (now && now !== before) return { kind: 'available', version: now.latest_version ?? '' };
    return { kind: 'upToDate' };
}
