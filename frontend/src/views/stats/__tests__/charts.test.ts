import { describe, expect, it } from 'vitest';
import type { TooltipItem } from 'chart.js';
import { GRID_COLOUR, trafficChartConfig, visitChartConfig, type ChartLook } from '../charts';

const standard: ChartLook = { compact: false, text: '#64748b', font: 'sans-serif' };
const compact: ChartLook = { ...standard, compact: true };
const daily = {
    labels: ['2025-01-09', '2025-01-10', '01-11'],
    traffic: [1536, 'x' as unknown as number, 5368709120],
    request_count: [3, 4, 5],
};

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the parts of Chart.js options the page sets
type Loose = any;

function tooltip(config: Loose, datasetIndex: number, y: number): string {
    const item = { dataset: config.data.datasets[datasetIndex], parsed: { y } } as unknown as TooltipItem<'bar' | 'line'>;
    return config.options.plugins.tooltip.callbacks.label(item);
}

describe('stats charts', () => {
    it('draws traffic as bytes on the left axis and requests as whole numbers on the right one', () => {
        const config: Loose = trafficChartConfig(daily, { traffic: 'Traffic', requests: 'Requests' }, standard);
        expect(config.data.labels).toEqual(['01-09', '01-10', '01-11']);
        const [bars, line] = config.data.datasets;
        expect(bars).toMatchObject({ type: 'bar', label: 'Traffic', data: [1536, 0, 5368709120], yAxisID: 'y', order: 2, borderRadius: 4 });
        expect(bars.backgroundColor).toBe('rgba(37, 99, 235, 0.55)');
        expect(line).toMatchObject({ type: 'line', label: 'Requests', data: [3, 4, 5], yAxisID: 'y1', order: 1, fill: true, tension: 0.35, pointRadius: 3, pointHoverRadius: 5 });

        const { x, y, y1 } = config.options.scales;
        expect(y.ticks.callback(1048576)).toBe('1.0 MB');
        expect(y.ticks.callback(0)).toBe('0 B');
        expect(y).toMatchObject({ position: 'left', beginAtZero: true, grid: { color: GRID_COLOUR } });
        expect(y1).toMatchObject({ position: 'right', beginAtZero: true, ticks: { precision: 0 }, grid: { drawOnChartArea: false } });
        expect(x).toMatchObject({ grid: { display: false }, ticks: { maxRotation: 0, autoSkip: true, maxTicksLimit: 10 } });
        expect(config.options).toMatchObject({ responsive: true, maintainAspectRatio: false, interaction: { mode: 'index', intersect: false } });
        expect(config.options.plugins.legend).toMatchObject({ display: true, position: 'top' });

        expect(tooltip(config, 0, 1536)).toBe('Traffic: 1.5 KB');
        expect(tooltip(config, 1, 2048)).toBe('Requests: 2048');
    });

    it('allows fewer date ticks in the compact rendering', () => {
        const traffic: Loose = trafficChartConfig(daily, { traffic: 'T', requests: 'R' }, compact);
        const visits: Loose = visitChartConfig({ locked: false, labels: daily.labels, visits: [1], unique_ips: [1] }, { visits: 'V', uniqueIps: 'U' }, compact);
        expect(traffic.options.scales.x.ticks.maxTicksLimit).toBe(6);
        expect(visits.options.scales.x.ticks.maxTicksLimit).toBe(6);
    });

    it('draws visits and unique IPs as two filled lines over whole-number ticks', () => {
        const config: Loose = visitChartConfig(
            { locked: false, labels: ['2025-01-09'], visits: [12], unique_ips: null },
            { visits: '访问量', uniqueIps: '独立 IP' },
            standard,
        );
        expect(config.type).toBe('line');
        expect(config.data.labels).toEqual(['01-09']);
        expect(config.data.datasets).toMatchObject([
            { label: '访问量', data: [12], borderColor: '#2563eb', backgroundColor: 'rgba(37, 99, 235, 0.12)', fill: true, tension: 0.4, pointRadius: 3, pointHoverRadius: 5 },
            { label: '独立 IP', data: [], borderColor: '#0ea5e9', backgroundColor: 'rgba(14, 165, 233, 0.08)', fill: true, tension: 0.4 },
        ]);
        expect(config.options.scales.y).toMatchObject({ beginAtZero: true, ticks: { precision: 0 }, grid: { color: GRID_COLOUR } });
        expect(config.options.scales.x.ticks.maxTicksLimit).toBe(10);
    });
});
