// Loading the page's four figures at once. Each call ends in its own outcome, so that one failed
// section shows its failure while the others show their figures.
import * as stats from '@/bridge/stats';
import type { TrafficDailyMap, TrafficMonthMap, UploadDownloadMap, VisitOverviewMap } from '@/bridge/types';
import { errorMessage } from '@/shell/toast';
import { dayCount } from './figures';

/** A section's last answer: its map, or the failure's text when the call failed. */
export type Section<T> = { failed: false; data: T } | { failed: true; message: string };

export interface StatsSections {
    traffic: Section<TrafficMonthMap>;
    daily: Section<TrafficDailyMap>;
    activity: Section<UploadDownloadMap>;
    visits: Section<VisitOverviewMap>;
}

export type SectionName = keyof StatsSections;

export function emptySections(): StatsSections {
    return {
        traffic: { failed: false, data: {} },
        daily: { failed: false, data: {} },
        activity: { failed: false, data: {} },
        visits: { failed: false, data: { locked: false } },
    };
}

async function attempt<T>(fetch: () => Promise<T | null>, empty: T): Promise<Section<T>> {
    try {
        return { failed: false, data: (await fetch()) ?? empty };
    } catch (err) {
        return { failed: true, message: errorMessage(err) };
    }
}

// The site's refusal of visit statistics arrives as a locked map, not as a failure: a failed visit
// call is a failure to show as one, never the membership lock.
const fetchers = {
    traffic: () => attempt(stats.GetTrafficMonth, {}),
    daily: (days: number) => attempt(() => stats.GetTrafficDaily(days), {}),
    activity: () => attempt(stats.GetUploadDownload, {}),
    visits: (days: number) => attempt(() => stats.GetVisitOverview(days), { locked: false }),
} satisfies { [K in SectionName]: (days: number) => Promise<StatsSections[K]> };

/** One section for the range. */
export function loadSection<K extends SectionName>(name: K, range: unknown): Promise<StatsSections[K]> {
    return fetchers[name](dayCount(range)) as Promise<StatsSections[K]>;
}

/** The four sections for the range, asked for at the same time. */
export async function loadAll(range: unknown): Promise<StatsSections> {
    const [traffic, daily, activity, visits] = await Promise.all([
        loadSection('traffic', range),
        loadSection('daily', range),
        loadSection('activity', range),
        loadSection('visits', range),
    ]);
    return { traffic, daily, activity, visits };
}
