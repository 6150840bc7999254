// The variant service (ecommerce.Service): image variants of stored files and their links.
import { call } from './index';
import type {
    VariantGenerateResult,
    VariantListResult,
    VariantManageListResult,
    VariantPresetsResult,
    VariantTrafficStats,
} from './types';

const ns = 'ecommerce.Service.';

export const Presets = () => call<VariantPresetsResult | null>(ns + 'Presets');
export const ListByFile = (fileID: string) => call<VariantListResult | null>(ns + 'ListByFile', fileID);
/** `enabled` filters only when it is "0" or "1"; a blank keyword or status is not sent. */
export const ManageList = (page: number, pageSize: number, keyword: string, status: string, enabled: string) =>
    call<VariantManageListResult | null>(ns + 'ManageList', page, pageSize, keyword, status, enabled);
/** A blank preset id asks for a custom size of `width` x `height` (0: free height). */
export const Generate = (fileID: string, presetID: string, width: number, height: number, fit: string) =>
    call<VariantGenerateResult | null>(ns + 'Generate', fileID, presetID, width, height, fit);
export const Toggle = (id: number, enabled: number) => call<null>(ns + 'Toggle', id, enabled);
export const BatchToggle = (ids: number[], enabled: number) => call<null>(ns + 'BatchToggle', ids, enabled);
export const Delete = (id: number) => call<null>(ns + 'Delete', id);
export const BatchDelete = (ids: number[]) => call<null>(ns + 'BatchDelete', ids);
export const Regenerate = (id: number) => call<VariantGenerateResult | null>(ns + 'Regenerate', id);
/** Only 7 and 30 days are asked for; any other count asks for 7. */
export const TrafficStats = (id: number, days: number) => call<VariantTrafficStats | null>(ns + 'TrafficStats', id, days);
/** Rejects with the shell's text when the clipboard refuses the write. */
export const CopyText = (text: string) => call<null>(ns + 'CopyText', text);
