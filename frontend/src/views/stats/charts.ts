// The two charts of the statistics page as Chart.js configurations, built from the maps as received.
import type { ChartConfiguration, TooltipItem } from 'chart.js';
import type { TrafficDailyMap, VisitOverviewMap } from '@/bridge/types';
import { dayLabels, formatBytes, series } from './figures';

export const GRID_COLOUR = 'rgba(148, 163, 184, 0.25)';
/** X-axis tick limits: the compact window has room for fewer dates. */
export const MAX_TICKS = { standard: 10, compact: 6 } as const;

export type StatsChartConfig = ChartConfiguration<'bar' | 'line', number[], string>;

export interface ChartLook {
    compact: boolean;
    /** Colour of legend and tick texts, from the theme. */
    text: string;
    /** Font family of the page, so that Chinese legends use the page's font. */
    font: string;
}

function xAxis(look: ChartLook) {
    return {
        grid: { display: false },
        ticks: {
            color: look.text,
            maxRotation: 0,
            autoSkip: true,
            maxTicksLimit: look.compact ? MAX_TICKS.compact : MAX_TICKS.standard,
        },
    };
}

function common(look: ChartLook) {
    return {
        responsive: true,
        maintainAspectRatio: false,
        interaction: { mode: 'index' as const, intersect: false },
        font: { family: look.font },
    };
}

function legend(look: ChartLook) {
    return { display: true, position: 'top' as const, labels: { color: look.text, font: { family: look.font } } };
}

const tickText = (value: string | number) => (typeof value === 'number' ? formatBytes(value) : value);

function trafficTooltip(item: TooltipItem<'bar' | 'line'>): string {
    const label = item.dataset.label ?? '';
    const value = item.parsed.y;
    return item.dataset.yAxisID === 'y1' ? `${label}: ${value}` : `${label}: ${formatBytes(value)}`;
}

/** Bytes per day as bars on the left axis, requests per day as a line on the right one. */
export function trafficChartConfig(
    daily: TrafficDailyMap,
    names: { traffic: string; requests: string },
    look: ChartLook,
): StatsChartConfig {
    return {
        type: 'bar',
        data: {
            labels: dayLabels(daily.labels),
            datasets: [
                {
                    type: 'bar',
                    label: names.traffic,
                    data: series(daily.traffic),
                    yAxisID: 'y',
                    backgroundColor: 'rgba(37, 99, 235, 0.55)',
                    borderColor: '#2563eb',
                    borderWidth: 1,
                    borderRadius: 4,
                    order: 2,
                },
                {
                    type: 'line',
                    label: names.requests,
                    data: series(daily.request_count),
                    yAxisID: 'y1',
                    borderColor: '#0ea5e9',
                    backgroundColor: 'rgba(14, 165, 233, 0.12)',
                    fill: true,
                    tension: 0.35,
                    pointRadius: 3,
                    pointHoverRadius: 5,
                    order: 1,
                },
            ],
        },
        options: {
            ...common(look),
            plugins: { legend: legend(look), tooltip: { callbacks: { label: trafficTooltip } } },
            scales: {
                x: xAxis(look),
                y: {
                    position: 'left',
                    beginAtZero: true,
                    ticks: { color: look.text, callback: tickText },
                    grid: { color: GRID_COLOUR },
                },
                y1: {
                    position: 'right',
                    beginAtZero: true,
                    ticks: { color: look.text, precision: 0 },
                    grid: { drawOnChartArea: false },
                },
            },
        },
    };
}

/** Visits and unique IPs per day, two filled lines on one axis. */
export function visitChartConfig(
    visits: VisitOverviewMap,
    names: { visits: string; uniqueIps: string },
    look: ChartLook,
): StatsChartConfig {
    const line = { type: 'line' as const, fill: true, tension: 0.4, pointRadius: 3, pointHoverRadius: 5 };
    return {
        type: 'line',
        data: {
            labels: dayLabels(visits.labels),
            datasets: [
                {
                    ...line,
                    label: names.visits,
                    data: series(visits.visits),
                    borderColor: '#2563eb',
                    backgroundColor: 'rgba(37, 99, 235, 0.12)',
                },
                {
                    ...line,
                    label: names.uniqueIps,
                    data: series(visits.unique_ips),
                    borderColor: '#0ea5e9',
                    backgroundColor: 'rgba(14, 165, 233, 0.08)',
                },
            ],
        },
        options: {
            ...common(look),
            plugins: { legend: legend(look) },
            scales: {
                x: xAxis(look),
                y: { beginAtZero: true, ticks: { color: look.text, precision: 0 }, grid: { color: GRID_COLOUR } },
            },
        },
    };
}
