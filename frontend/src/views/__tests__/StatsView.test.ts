import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import StatsView from '@/views/StatsView.vue';
import { setLanguage } from '@/i18n';
import { layout } from '@/stores/layout';
import { connection } from '@/stores/connection';
import { installFakeBackend, settle, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithPlugins, tearDownView, toasts } from '@/testing/mountApp';

// Charts cannot draw in the test DOM; a stand-in records what was built and what was torn down.
const charts = vi.hoisted(() => {
    class FakeChart {
        static made: FakeChart[] = [];
        destroyed = false;
        constructor(
            public canvas: unknown,
            public config: { type: string; data: { labels: string[] } },
        ) {
            FakeChart.made.push(this);
        }
        destroy() {
            this.destroyed = true;
        }
    }
    return { FakeChart };
});
vi.mock('@/charts/register', () => ({ registerCharts: () => charts.FakeChart }));
const made = () => charts.FakeChart.made;
const live = () => made().filter((c) => !c.destroyed);

const labels = (days: number) => Array.from({ length: days }, (_, i) => `2025-01-${String(i + 1).padStart(2, '0')}`);

function rank(n: number) {
    return Array.from({ length: n }, (_, i) => ({ file_id: `f${i}`, filename: `商品主图-${i}.jpg`, visits: 100 - i, unique_ips: 50 - i }));
}

function answers(days: number) {
    return {
        'stats.Service.GetTrafficMonth': () => ({
            traffic_used: 5368709120,
            traffic_limit: 10737418240,
            traffic_remaining: 5368709120,
            usage_percent: 93.6,
            year: 2025,
            month: 1,
        }),
        'stats.Service.GetTrafficDaily': (d: number) => ({
            days: d,
            labels: labels(days),
            traffic: labels(days).map((_, i) => i * 1024),
            request_count: labels(days).map((_, i) => i),
            total_traffic: 1536,
            total_traffic_str: '',
            total_requests: 77,
        }),
        'stats.Service.GetUploadDownload': () => ({ total_uploads: 12, total_upload_size: 1048576, total_downloads: 340 }),
        'stats.Service.GetVisitOverview': (d: number) => ({
            locked: false,
            total_visits: 900,
            unique_visitors: 300,
            hot_files: 12,
            rank_list: rank(12),
            days: d,
            labels: labels(days),
            visits: labels(days).map((_, i) => i),
            unique_ips: labels(days).map((_, i) => i),
        }),
        'stats.Service.OpenTrafficLogs': () => ({ success: true }),
        'stats.Service.OpenLinkStats': () => ({ success: true }),
    };
}

let backend: FakeBackend;

async function open(): Promise<VueWrapper> {
    const w = mountWithPlugins(StatsView, { attachTo: document.body });
    await settle();
    return w;
}

const text = (w: VueWrapper, name: string) => w.find(`[data-test="${name}"]`).text();
const has = (w: VueWrapper, name: string) => w.find(`[data-test="${name}"]`).exists();

async function click(w: VueWrapper, css: string): Promise<void> {
    await w.find(css).trigger('click');
    await settle();
}

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    connection.offline = false;
    charts.FakeChart.made = [];
    backend = installFakeBackend(answers(7));
});

afterEach(tearDownView);

describe('StatsView', () => {
    it('asks for the four figures at once under the loading overlay and shows them', async () => {
        const release: (() => void)[] = [];
        for (const [method, handler] of Object.entries(answers(7))) {
            backend.handlers[method] = (...args: unknown[]) => new Promise((resolve) => release.push(() => resolve((handler as (...a: unknown[]) => unknown)(...args))));
        }
        const w = mountWithPlugins(StatsView, { attachTo: document.body });
        await settle();
        expect(release).toHaveLength(4);
        expect(w.find('[data-test="stats-view"]').attributes('data-loading')).toBe('true');
        expect(w.find('.el-loading-mask').exists()).toBe(true);
        expect(w.find('[data-test="stats-refresh"]').classes()).toContain('is-loading');
        release.forEach((r) => r());
        await settle();
        expect(w.find('[data-test="stats-view"]').attributes('data-loading')).toBe('false');
        expect(backend.called('stats.Service.GetTrafficDaily')).toEqual([[7]]);
        expect(backend.called('stats.Service.GetVisitOverview')).toEqual([[7]]);

        expect(text(w, 'stats-traffic-used')).toBe('5.00 GB');
        expect(text(w, 'stats-traffic-limit')).toBe('10.00 GB');
        expect(text(w, 'stats-traffic-remaining')).toBe('5.00 GB');
        expect(w.find('[data-test="stats-traffic"] [data-test="stats-card-note"]').text()).toBe('2025-1');
        const bar = w.find('[data-test="stats-usage-bar"]');
        expect(bar.attributes('data-percent')).toBe('94');
        expect(bar.classes()).toContain('is-exception');
        expect(w.find('[data-test="stats-trend"] [data-test="stats-card-note"]').text()).toBe('Period total 1.5 KB / 77 requests');
        expect([text(w, 'stats-uploads'), text(w, 'stats-upload-size'), text(w, 'stats-downloads')]).toEqual(['12', '1.0 MB', '340']);
        expect([text(w, 'stats-total-visits'), text(w, 'stats-unique-visitors'), text(w, 'stats-hot-files')]).toEqual(['900', '300', '12']);
        expect(w.findAll('[data-test="stats-rank-table"] .el-table__body tr')).toHaveLength(12);
        expect(w.find('.stats__subtitle').exists()).toBe(true);

        expect(made().map((c) => c.config.type)).toEqual(['bar', 'line']);
        expect(made()[0].config.data.labels.slice(0, 2)).toEqual(['01-01', '01-02']);
    });

    it('changes the range to 30 days: all four reloaded, both charts rebuilt, the old ones destroyed', async () => {
        const w = await open();
        const first = [...made()];
        Object.assign(backend.handlers, answers(30));
        await click(w, '[data-test="stats-range-30"]');
        expect(backend.called('stats.Service.GetTrafficMonth')).toHaveLength(2);
        expect(backend.called('stats.Service.GetUploadDownload')).toHaveLength(2);
        expect(backend.called('stats.Service.GetTrafficDaily')).toEqual([[7], [30]]);
        expect(backend.called('stats.Service.GetVisitOverview')).toEqual([[7], [30]]);
        expect(first.every((c) => c.destroyed)).toBe(true);
        expect(live().map((c) => c.config.data.labels.length)).toEqual([30, 30]);
        expect(w.find('[data-test="stats-range-30"]').attributes('data-active')).toBe('true');

        await click(w, '[data-test="stats-refresh"]');
        expect(backend.called('stats.Service.GetVisitOverview')).toEqual([[7], [30], [30]]);
        expect(live()).toHaveLength(2);
    });

    it('destroys both charts when the page is left, and starts again at 7 days', async () => {
        const w = await open();
        await click(w, '[data-test="stats-range-30"]');
        expect(live()).toHaveLength(2);
        w.unmount();
        expect(live()).toHaveLength(0);
        const again = await open();
        expect(again.find('[data-test="stats-range-7"]').attributes('data-active')).toBe('true');
        expect(backend.called('stats.Service.GetTrafficDaily').at(-1)).toEqual([7]);
    });

    it('shows the membership lock only for the site refusal, and a failure with a retry for a failed call', async () => {
        backend.handlers['stats.Service.GetVisitOverview'] = () => ({ locked: true, message: '当前套餐不支持访问统计' });
        let w = await open();
        expect(w.find('[data-test="stats-visits"]').attributes('data-state')).toBe('locked');
        expect(text(w, 'stats-visits-locked')).toContain('Visit stats require VIP');
        expect(w.text()).not.toContain('当前套餐不支持访问统计');
        expect(has(w, 'stats-section-failed')).toBe(false);
        expect(live().map((c) => c.config.type)).toEqual(['bar']);
        w.unmount();

        backend.handlers['stats.Service.GetVisitOverview'] = () => {
            throw new Error('api error 500: internal');
        };
        w = await open();
        const visits = w.find('[data-test="stats-visits"]');
        expect(visits.attributes('data-state')).toBe('failed');
        expect(has(w, 'stats-visits-locked')).toBe(false);
        expect(visits.find('[data-test="stats-section-failed"]').text()).toContain('Failed to load stats');
        expect(visits.find('[data-test="stats-section-failed-detail"]').text()).toBe('api error 500: internal');
        expect(live()).toHaveLength(1);

        Object.assign(backend.handlers, answers(7));
        const before = backend.calls.length;
        await click(w, '[data-test="stats-visits"] [data-test="stats-retry"]');
        expect(backend.calls.slice(before).map((c) => c.method)).toEqual(['stats.Service.GetVisitOverview']);
        expect(w.find('[data-test="stats-visits"]').attributes('data-state')).toBe('open');
        expect(text(w, 'stats-total-visits')).toBe('900');
        expect(live().map((c) => c.config.type)).toEqual(['bar', 'line']);
    });

    it('shows a network failure of the visit call as a failure too, leaving its text to the offline banner', async () => {
        backend.handlers['stats.Service.GetVisitOverview'] = () => {
            throw new Error('dial tcp 127.0.0.1:443: connection refused');
        };
        const w = await open();
        expect(w.find('[data-test="stats-visits"]').attributes('data-state')).toBe('failed');
        expect(has(w, 'stats-section-failed-detail')).toBe(false);
        expect(connection.offline).toBe(true);
    });

    it('shows a failed traffic call as a failure, never as 0 B used of an unlimited quota', async () => {
        backend.handlers['stats.Service.GetTrafficMonth'] = () => {
            throw new Error('invalid json: <html>');
        };
        backend.handlers['stats.Service.GetTrafficDaily'] = () => {
            throw new Error('invalid json: <html>');
        };
        backend.handlers['stats.Service.GetUploadDownload'] = () => {
            throw new Error('invalid json: <html>');
        };
        const w = await open();
        for (const section of ['stats-traffic', 'stats-trend', 'stats-activity']) {
            expect(w.find(`[data-test="${section}"] [data-test="stats-section-failed"]`).exists()).toBe(true);
        }
        expect(has(w, 'stats-traffic-used')).toBe(false);
        expect(has(w, 'stats-usage-bar')).toBe(false);
        expect(w.find('[data-test="stats-traffic"]').text()).not.toContain('Unlimited');
        expect(has(w, 'stats-uploads')).toBe(false);
        expect(live().map((c) => c.config.type)).toEqual(['line']);
        expect(text(w, 'stats-total-visits')).toBe('900');

        Object.assign(backend.handlers, answers(7));
        await click(w, '[data-test="stats-traffic"] [data-test="stats-retry"]');
        expect(text(w, 'stats-traffic-used')).toBe('5.00 GB');
        expect(w.find('[data-test="stats-trend"] [data-test="stats-section-failed"]').exists()).toBe(true);
    });

    it('shows an unlimited quota, a clamped remainder and empty sections from thin answers', async () => {
        backend.handlers['stats.Service.GetTrafficMonth'] = () => ({ traffic_used: 100, traffic_limit: 0, traffic_remaining: -5 });
        backend.handlers['stats.Service.GetTrafficDaily'] = () => ({ labels: null, traffic: null });
        backend.handlers['stats.Service.GetVisitOverview'] = () => ({ locked: false, rank_list: null });
        backend.handlers['stats.Service.GetUploadDownload'] = () => null;
        let w = await open();
        expect([text(w, 'stats-traffic-used'), text(w, 'stats-traffic-limit'), text(w, 'stats-traffic-remaining')]).toEqual(['100 B', 'Unlimited', 'Unlimited']);
        expect(w.find('[data-test="stats-usage-bar"]').attributes('data-percent')).toBe('0');
        expect(w.find('[data-test="stats-usage-bar"]').classes()).not.toContain('is-exception');
        expect(w.find('[data-test="stats-traffic"] [data-test="stats-card-note"]').exists()).toBe(false);
        expect(text(w, 'stats-trend-empty')).toBe('—');
        expect(text(w, 'stats-visit-chart-empty')).toBe('—');
        expect(text(w, 'stats-rank-empty')).toBe('—');
        expect(text(w, 'stats-uploads')).toBe('0');
        expect(made()).toHaveLength(0);
        w.unmount();

        backend.handlers['stats.Service.GetTrafficMonth'] = () => ({ traffic_used: 2048, traffic_limit: 1024, traffic_remaining: -1024, usage_percent: 200 });
        w = await open();
        expect(text(w, 'stats-traffic-remaining')).toBe('0 B');
        expect(w.find('[data-test="stats-usage-bar"]').attributes('data-percent')).toBe('100');
    });

    it('shows the first 8 ranking rows as cards in the compact rendering, with fewer date ticks', async () => {
        layout.value = 'compact';
        setLanguage('zh-CN');
        const w = await open();
        const cards = w.findAll('[data-test="stats-rank-card"]');
        expect(cards).toHaveLength(8);
        expect(cards[0].text()).toContain('商品主图-0.jpg');
        expect(cards[0].text()).toContain('访问 100 · 独立 IP 50');
        expect(has(w, 'stats-rank-table')).toBe(false);
        expect(w.find('.stats__subtitle').exists()).toBe(false);
        expect(w.find('[data-test="traffic-chart"]').attributes('style')).toContain('height: 220px');
        const config = made()[0].config as unknown as { options: { scales: { x: { ticks: { maxTicksLimit: number } } } } };
        expect(config.options.scales.x.ticks.maxTicksLimit).toBe(6);
        expect(w.find('[data-test="stats-usage-bar"] .el-progress-bar__outer').attributes('style')).toContain('height: 8px');
    });

    it('opens the full reports and says why when the browser could not be opened', async () => {
        const w = await open();
        await click(w, '[data-test="stats-open-traffic-logs"]');
        expect(backend.called('stats.Service.OpenTrafficLogs')).toHaveLength(1);
        expect(toasts('error')).toEqual([]);

        backend.handlers['stats.Service.OpenLinkStats'] = () => ({ success: false, message: 'url host not allowed' });
        await click(w, '[data-test="stats-open-link-stats"]');
        await vi.waitFor(() => expect(toasts('error')).toContain('url host not allowed'), WAIT);

        backend.handlers['stats.Service.OpenTrafficLogs'] = () => ({ success: false, message: '' });
        await click(w, '[data-test="stats-open-traffic-logs"]');
        await vi.waitFor(() => expect(toasts('error')).toContain('Failed to open browser'), WAIT);

        backend.handlers['stats.Service.GetVisitOverview'] = () => ({ locked: true, message: 'x' });
        backend.handlers['stats.Service.OpenLinkStats'] = () => {
            throw new Error('no browser handler');
        };
        await click(w, '[data-test="stats-refresh"]');
        await click(w, '[data-test="stats-locked-open-link-stats"]');
        await vi.waitFor(() => expect(toasts('error')).toContain('no browser handler'), WAIT);
    });

    it('keeps the answer of the newest range when an older one arrives late', async () => {
        let releaseWeek: (() => void) | null = null;
        const week = answers(7)['stats.Service.GetTrafficDaily'];
        backend.handlers['stats.Service.GetTrafficDaily'] = (d: number) =>
            d === 7 ? new Promise((resolve) => (releaseWeek = () => resolve(week(7)))) : answers(30)['stats.Service.GetTrafficDaily'](30);
        const w = mountWithPlugins(StatsView, { attachTo: document.body });
        await settle();
        await click(w, '[data-test="stats-range-30"]');
        expect(live().map((c) => c.config.data.labels.length)).toContain(30);
        releaseWeek!();
        await settle();
        expect(live().find((c) => c.config.type === 'bar')?.config.data.labels).toHaveLength(30);
        expect(w.find('[data-test="stats-view"]').attributes('data-loading')).toBe('false');
    });
});
