// Display rules of the statistics page, kept apart from the page so that each rule can be tried alone.
import { formatSize } from '@/shell/format';
import type { TrafficDailyMap, TrafficMonthMap, UploadDownloadMap, VisitOverviewMap, VisitRankRow } from '@/bridge/types';

export type Range = 7 | 30;

/** Rows of the ranking shown as cards in the compact rendering. */
export const COMPACT_RANK_ROWS = 8;
/** From this share of the quota on, the usage bar shows the error style. */
export const USAGE_ALERT_PERCENT = 90;

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** The size rule of every view (powers of 1024, "1.5 KB", "5.00 GB"); a non-number is 0. */
export const formatBytes = (value: unknown): string => formatSize(num(value));

/** The server's day label without its year ("2025-01-09" shows as "01-09"); a short label stays whole. */
export function dayLabel(label: unknown): string {
    const text = String(label ?? '');
    return text.slice(5) || text;
}

export function dayLabels(labels: unknown): string[] {
    return Array.isArray(labels) ? labels.map(dayLabel) : [];
}

/** Each entry as a number, 0 for anything else, so that a gap in a series does not break the chart. */
export function series(values: unknown): number[] {
    return Array.isArray(values) ? values.map(num) : [];
}

export function hasLabels(labels: unknown): boolean {
    return Array.isArray(labels) && labels.length > 0;
}

/** The usage per cent as a whole number between 0 and 100. */
export function usagePercent(traffic: TrafficMonthMap | null | undefined): number {
    const value = Number(traffic?.usage_percent ?? 0);
    if (!Number.isFinite(value)) return 0;
    return Math.min(100, Math.max(0, Math.round(value)));
}

export interface QuotaFigures {
    used: string;
    /** null: no limit (the page shows its "unlimited" text). */
    limit: string | null;
    remaining: string | null;
}

/** A quota of 0 or less means no limit; a negative remainder under a real quota shows as 0 B. */
export function quotaFigures(traffic: TrafficMonthMap | null | undefined): QuotaFigures {
    const limit = num(traffic?.traffic_limit);
    const limited = limit > 0;
    return {
        used: formatBytes(traffic?.traffic_used),
        limit: limited ? formatBytes(limit) : null,
        remaining: limited ? formatBytes(Math.max(0, num(traffic?.traffic_remaining))) : null,
    };
}

/** {year, month} for the period text, or null when the map names no year. */
export function period(traffic: TrafficMonthMap | null | undefined): { year: number; month: number } | null {
    const year = num(traffic?.year);
    return year ? { year, month: num(traffic?.month) } : null;
}

export function periodTotal(daily: TrafficDailyMap | null | undefined): { traffic: string; requests: number } {
    const text = typeof daily?.total_traffic_str === 'string' ? daily.total_traffic_str.trim() : '';
    return { traffic: text || formatBytes(daily?.total_traffic), requests: num(daily?.total_requests) };
}

export function activityFigures(activity: UploadDownloadMap | null | undefined) {
    return {
        uploads: num(activity?.total_uploads),
        uploadSize: formatBytes(activity?.total_upload_size),
        downloads: num(activity?.total_downloads),
    };
}

export function visitFigures(visits: VisitOverviewMap | null | undefined) {
    return {
        totalVisits: num(visits?.total_visits),
        uniqueVisitors: num(visits?.unique_visitors),
        hotFiles: num(visits?.hot_files),
    };
}

export function rankRows(visits: VisitOverviewMap | null | undefined): VisitRankRow[] {
    return Array.isArray(visits?.rank_list) ? visits.rank_list : [];
}

/** The line under a ranking card: "Visits 12 · Unique IPs 5". */
export function rankCardLine(row: VisitRankRow, visitsLabel: string, ipsLabel: string): string {
    return `${visitsLabel} ${num(row.visits)} · ${ipsLabel} ${num(row.unique_ips)}`;
}

/** The day count sent to the backend: the range, or 7 when it is not a number. */
export function dayCount(range: unknown): number {
    return typeof range === 'number' && Number.isFinite(range) ? range : 7;
}
