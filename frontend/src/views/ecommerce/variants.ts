// Display and selection rules shared by the variants dialog and the variants page. Pure functions:
// the components only wire them to the backend and the page.
import type { ImageVariant, VariantPreset, VariantPresetGroup } from '@/bridge/types';

export type TagType = 'success' | 'warning' | 'danger' | 'info';

/** What a status tag shows: a catalogue key, or (for a status the UI does not know) the raw text. */
export interface StatusTag {
    key: string | null;
    text: string;
    type: TagType;
}

const KNOWN: Record<string, TagType> = { ready: 'success', queued: 'warning', processing: 'warning', failed: 'danger' };

/**
 * The tag of a variant. Only the management list tells a disabled ready variant apart; the dialog
 * shows it as ready.
 */
export function statusTag(status: string | null | undefined, enabled: number | null | undefined, listView: boolean): StatusTag {
    const word = status ?? '';
    if (listView && word === 'ready' && Number(enabled) === 0) return { key: 'ecommerce.status.disabled', text: '', type: 'info' };
    const type = KNOWN[word];
    if (type) return { key: `ecommerce.status.${word}`, text: '', type };
    return { key: null, text: word, type: 'info' };
}

const positive = (value: unknown): number => {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? n : 0;
};

/** "800×600", "750" when the height is free, "—" without a width. */
export function sizeText(width: unknown, height: unknown): string {
    const w = positive(width);
    if (w === 0) return '—';
    const h = positive(height);
    return h > 0 ? `${w}×${h}` : `${w}`;
}

/** The second line of a preset button: the size, then " · " and the hint when there is one. */
export function presetSizeLine(preset: VariantPreset): string {
    const w = Number(preset.width) || 0;
    const h = positive(preset.height);
    const size = h > 0 ? `${w}×${h}` : `${w}`;
    const hint = (preset.size_hint ?? '').trim();
    return hint ? `${size} · ${hint}` : size;
}

export type PresetTab = 'platform' | 'utility' | 'custom';

// Groups are matched by the exact names the server sends; any other group shows in no tab.
const TAB_GROUPS: Record<Exclude<PresetTab, 'custom'>, readonly string[]> = {
    platform: ['北美主流', '东南亚'],
    utility: ['通用缩略', '详情与营销'],
};

/** The groups a preset tab shows, in the server's order. */
export function groupsOfTab(groups: readonly VariantPresetGroup[] | null | undefined, tab: PresetTab): VariantPresetGroup[] {
    if (tab === 'custom') return [];
    const names = TAB_GROUPS[tab];
    return (groups ?? []).filter((g) => names.includes(g.group));
}

export type Fit = 'cover' | 'scale-down' | 'contain';
export const FITS: readonly Fit[] = ['cover', 'scale-down', 'contain'];

export interface GenerateChoice {
    preset: VariantPreset | null;
    /** null: the field is empty */
    customWidth: number | null;
    customHeight: number | null;
    fit: string;
}

export interface GenerateArgs {
    presetID: string;
    width: number;
    height: number;
    fit: string;
}

/**
 * What Generate sends: a custom width wins over a chosen preset; a preset always goes with the
 * server's own size and "cover". null when neither is chosen.
 */
export function generateArgs(choice: GenerateChoice): GenerateArgs | null {
    const width = positive(choice.customWidth);
    if (width > 0) return { presetID: 'custom', width, height: positive(choice.customHeight), fit: choice.fit || 'cover' };
    if (choice.preset) return { presetID: choice.preset.preset_id, width: 0, height: 0, fit: 'cover' };
    return null;
}

/** How often the dialog reloads its list while the server is still making a variant. */
export const POLL_MS = 2500;

/** Whether the list still has work the server is doing: the dialog keeps reloading until none. */
export function anyPending(variants: readonly ImageVariant[]): boolean {
    return variants.some((v) => v.status === 'queued' || v.status === 'processing');
}

export const isReady = (row: ImageVariant): boolean => row.status === 'ready';

/** The link of a row that can be copied or shown: only a ready variant has one. */
export function readyUrl(row: ImageVariant): string {
    return isReady(row) ? (row.url ?? '').trim() : '';
}

/** The preview address of a row, or "" for the placeholder icon. */
export function previewOf(row: ImageVariant, broken: ReadonlySet<number>): string {
    if (!isReady(row) || broken.has(row.id)) return '';
    return (row.preview_url || row.url || '').trim();
}
