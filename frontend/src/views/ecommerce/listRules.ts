// Rules of the variants page: what is asked of the server, what is shown of its answer, the row
// menus and the jump to the source file.
import type { LocationQueryRaw } from 'vue-router';
import type { ImageVariant, VariantTrafficStats } from '@/bridge/types';
import type { ContextMenuEntry } from '@/components/contextMenu';
import { isReady, readyUrl } from './variants';

export type StatusFilter = '' | 'ready' | 'processing' | 'failed';
export type EnabledFilter = '' | '1' | '0';

/** The server knows "processing" only as one of two words, so that filter is applied to the page instead. */
export function serverStatus(filter: StatusFilter): string {
    return filter === 'processing' ? '' : filter;
}

export function rowsShown(rows: readonly ImageVariant[], filter: StatusFilter): ImageVariant[] {
    if (filter !== 'processing') return [...rows];
    return rows.filter((r) => r.status === 'queued' || r.status === 'processing');
}

export function selectedIds(rows: readonly ImageVariant[]): number[] {
    return rows.map((r) => Number(r.id)).filter((id) => Number.isFinite(id) && id > 0);
}

/** The links of the ready rows among `rows`, one a line ("" when none has one). */
export function batchCopyText(rows: readonly ImageVariant[]): string {
    return rows
        .map(readyUrl)
        .filter((url) => url !== '')
        .join('\n');
}

/** Where a menu of the page is opened from: the card's menu offers enabling whatever the status. */
export type MenuPlace = 'table' | 'card' | 'context';

export type MenuAction = 'copy' | 'showUrl' | 'stats' | 'enable' | 'disable' | 'regenerate' | 'openFile' | 'delete';

/** What the list takes, the same in its table (standard layout) and its cards (compact layout). */
export interface VariantListProps {
    rows: ImageVariant[];
    loading: boolean;
    broken: Set<number>;
    selection: ImageVariant[];
    menuRowId: number | null;
}

/** What the list reports, in either layout. */
export interface VariantListEvents {
    select: [rows: ImageVariant[]];
    action: [action: MenuAction, row: ImageVariant];
    context: [row: ImageVariant, event: MouseEvent | KeyboardEvent];
    previewFailed: [address: string];
}

export type MenuEntry = ContextMenuEntry<MenuAction> & { disabled: boolean };

export function menuEntries(row: ImageVariant, place: MenuPlace): MenuEntry[] {
    const noLink = readyUrl(row) === '';
    const toggle: MenuAction = Number(row.enabled) === 1 ? 'disable' : 'enable';
    return [
        { action: 'copy', label: 'ecommerce.actions.copy', disabled: noLink },
        { action: 'showUrl', label: 'ecommerce.actions.showUrl', disabled: noLink },
        { action: 'stats', label: 'ecommerce.actions.stats', disabled: false },
        { action: toggle, label: `ecommerce.actions.${toggle}`, disabled: place !== 'card' && !isReady(row) },
        { action: 'regenerate', label: 'ecommerce.actions.regenerate', disabled: false },
        { action: 'openFile', label: 'ecommerce.actions.openFile', disabled: false },
        { action: 'delete', label: 'ecommerce.actions.delete', disabled: false, divided: true, danger: true },
    ];
}

/** The Files view's query that finds and highlights the source file of a variant. */
export function filesQuery(row: ImageVariant): LocationQueryRaw {
    const folder = Number(row.folder_id);
    const query: LocationQueryRaw = { folder_id: String(Number.isFinite(folder) ? folder : 0) };
    const fileID = (row.file_id ?? '').trim();
    if (fileID) query.file_id = fileID;
    const name = (row.filename ?? '').trim();
    if (name) query.focus_name = name;
    return query;
}

export interface TrafficFigures {
    monthTotal: string;
    monthRequests: number;
    periodTraffic: string;
    periodRequests: number;
    /** "name · W×H", or "" when the result names no preset */
    preset: string;
}

export function trafficFigures(stats: VariantTrafficStats | null): TrafficFigures {
    const n = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);
    const name = (stats?.preset_name ?? '').trim();
    return {
        monthTotal: stats?.month_traffic_str || '0 B',
        monthRequests: n(stats?.month_requests),
        periodTraffic: stats?.period_traffic_str || '0 B',
        periodRequests: n(stats?.period_requests),
        preset: name ? `${name} · ${n(stats?.width)}×${n(stats?.height)}` : '',
    };
}
