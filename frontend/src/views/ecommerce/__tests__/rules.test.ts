import { describe, expect, it } from 'vitest';
import type { ImageVariant, VariantPresetGroup, VariantTrafficStats } from '@/bridge/types';
import { batchCopyText, filesQuery, menuEntries, rowsShown, selectedIds, serverStatus, trafficFigures } from '../listRules';
import { preset, variant } from './fixtures';
import { generateArgs, groupsOfTab, presetSizeLine, previewOf, sizeText, statusTag } from '../variants';

describe('variant display rules', () => {
    it('tags each status, and tells a disabled ready variant apart only in the list', () => {
        const cases: [string, number, boolean, string | null, string, string][] = [
            ['ready', 1, true, 'ecommerce.status.ready', '', 'success'],
            ['ready', 0, true, 'ecommerce.status.disabled', '', 'info'],
            ['ready', 0, false, 'ecommerce.status.ready', '', 'success'],
            ['queued', 1, true, 'ecommerce.status.queued', '', 'warning'],
            ['processing', 0, true, 'ecommerce.status.processing', '', 'warning'],
            ['failed', 0, true, 'ecommerce.status.failed', '', 'danger'],
            ['archived', 1, true, null, 'archived', 'info'],
        ];
        for (const [status, enabled, listView, key, text, type] of cases) {
            expect(statusTag(status, enabled, listView), `${status}/${enabled}/${listView}`).toEqual({ key, text, type });
        }
    });

    it('writes the size as width×height, the width alone for a free height, a dash without a width', () => {
        const cases: [unknown, unknown, string][] = [
            [800, 600, '800×600'],
            [750, 0, '750'],
            [750, undefined, '750'],
            [0, 600, '—'],
            [undefined, undefined, '—'],
        ];
        for (const [w, h, text] of cases) expect(sizeText(w, h)).toBe(text);
        expect(presetSizeLine(preset('a', 'g', 750, 0, { size_hint: '750×自适应' }))).toBe('750 · 750×自适应');
        expect(presetSizeLine(preset('a', 'g', 400, 400))).toBe('400×400');
    });

    it('shows a preview only for a ready variant whose image has not failed', () => {
        expect(previewOf(variant(1), new Set())).toBe('https://cdn.test/v/1.jpg?preview=1');
        expect(previewOf(variant(1, { preview_url: '' }), new Set())).toBe('https://cdn.test/v/1.jpg');
        expect(previewOf(variant(1), new Set([1]))).toBe('');
        expect(previewOf(variant(1, { status: 'processing' }), new Set())).toBe('');
    });
});

describe('preset tabs and generating', () => {
    const groups: VariantPresetGroup[] = [
        { group: '东南亚', presets: [preset('shopee', '东南亚')] },
        { group: '天猫/淘宝', presets: [preset('tm', '天猫/淘宝')] },
        { group: '详情与营销', presets: [preset('banner', '详情与营销')] },
        { group: '北美主流', presets: [preset('amz', '北美主流')] },
        { group: '通用缩略', presets: [preset('thumb', '通用缩略')] },
        { group: '北美', presets: [preset('near', '北美')] },
    ];

    it('puts the groups in their tabs by exact name, in the server order, and any other group in none', () => {
        expect(groupsOfTab(groups, 'platform').map((g) => g.group)).toEqual(['东南亚', '北美主流']);
        expect(groupsOfTab(groups, 'utility').map((g) => g.group)).toEqual(['详情与营销', '通用缩略']);
        expect(groupsOfTab(groups, 'custom')).toEqual([]);
        expect(groupsOfTab(null, 'platform')).toEqual([]);
    });

    it('sends a custom width over a chosen preset, a preset with its own size and cover, and nothing without either', () => {
        const amz = preset('amz', '北美主流');
        expect(generateArgs({ preset: amz, customWidth: 1200, customHeight: null, fit: 'contain' })).toEqual({ presetID: 'custom', width: 1200, height: 0, fit: 'contain' });
        expect(generateArgs({ preset: null, customWidth: 640, customHeight: 480, fit: '' })).toEqual({ presetID: 'custom', width: 640, height: 480, fit: 'cover' });
        expect(generateArgs({ preset: amz, customWidth: null, customHeight: 300, fit: 'contain' })).toEqual({ presetID: 'amz', width: 0, height: 0, fit: 'cover' });
        expect(generateArgs({ preset: null, customWidth: 0, customHeight: 500, fit: 'cover' })).toBeNull();
    });
});

describe('variants page rules', () => {
    it('filters "processing" on the page itself: queued and processing rows, nothing sent to the server', () => {
        const page = Array.from({ length: 20 }, (_, i) => variant(i + 1, { status: i === 2 ? 'queued' : i === 7 || i === 11 ? 'processing' : i === 5 ? 'failed' : 'ready' }));
        expect(serverStatus('processing')).toBe('');
        expect(serverStatus('failed')).toBe('failed');
        expect(rowsShown(page, 'processing').map((r) => r.id)).toEqual([3, 8, 12]);
        expect(rowsShown(page, '')).toHaveLength(20);
    });

    it('selects positive ids and copies the links of the ready rows, one a line', () => {
        expect(selectedIds([variant(4), variant(0), variant(-2), variant(9)])).toEqual([4, 9]);
        const rows = [variant(1), variant(2, { status: 'failed' }), variant(3, { url: '  ' }), variant(4, { url: ' https://cdn.test/x.jpg ' })];
        expect(batchCopyText(rows)).toBe('https://cdn.test/v/1.jpg\nhttps://cdn.test/x.jpg');
        expect(batchCopyText([variant(2, { status: 'failed' })])).toBe('');
    });

    it('offers enabling and disabling in the table and the context menu only for ready rows, in the card menu always', () => {
        const entry = (row: ImageVariant, place: 'table' | 'card' | 'context') => menuEntries(row, place).find((e) => e.action === 'enable' || e.action === 'disable')!;
        const cases: [Partial<ImageVariant>, 'table' | 'card' | 'context', string, boolean][] = [
            [{ status: 'ready', enabled: 1 }, 'table', 'disable', false],
            [{ status: 'ready', enabled: 0 }, 'table', 'enable', false],
            [{ status: 'failed', enabled: 0 }, 'table', 'enable', true],
            [{ status: 'processing', enabled: 1 }, 'context', 'disable', true],
            [{ status: 'failed', enabled: 0 }, 'card', 'enable', false],
        ];
        for (const [fields, place, action, disabled] of cases) {
            expect(entry(variant(1, fields), place), JSON.stringify([fields, place])).toMatchObject({ action, disabled });
        }
        const failed = menuEntries(variant(1, { status: 'failed', enabled: 0 }), 'card');
        expect(failed.map((e) => e.action)).toEqual(['copy', 'showUrl', 'stats', 'enable', 'regenerate', 'openFile', 'delete']);
        expect(failed.filter((e) => e.disabled).map((e) => e.action)).toEqual(['copy', 'showUrl']);
        expect(failed[6]).toMatchObject({ divided: true, danger: true });
    });

    it('jumps to the source file with its folder (0 when missing), id and name', () => {
        expect(filesQuery(variant(5))).toEqual({ folder_id: '3', file_id: 'f5', focus_name: 'photo-5.jpg' });
        const bare = variant(6, { file_id: '', filename: '' }) as Partial<ImageVariant>;
        delete bare.folder_id;
        expect(filesQuery(bare as ImageVariant)).toEqual({ folder_id: '0' });
    });

    it('shows zeros for a missing traffic answer and the preset line only with a preset name', () => {
        expect(trafficFigures(null)).toEqual({ monthTotal: '0 B', monthRequests: 0, periodTraffic: '0 B', periodRequests: 0, preset: '' });
        const stats = { preset_name: '缩略图 400', width: 400, month_traffic_str: '2.0 MB', month_requests: 12, period_traffic_str: '1.0 MB', period_requests: 5 } as VariantTrafficStats;
        expect(trafficFigures(stats)).toEqual({ monthTotal: '2.0 MB', monthRequests: 12, periodTraffic: '1.0 MB', periodRequests: 5, preset: '缩略图 400 · 400×0' });
    });
});
