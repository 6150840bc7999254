// The rows of the import table and the pure operations on them: pairing with local files, choosing
// what to send, and rewriting the analysed HTML with the new links.
import type { HtmlImportItem } from '@/bridge/types';

export type RowStatus = 'pending' | 'matched' | 'downloading' | 'uploading' | 'ok' | 'fail';

export interface ImportRow {
    url: string;
    basename: string;
    /** The paired local file; only this counts as "has a local file" for uploading. */
    localPath: string;
    /** A file downloaded on this computer by a remote transfer, kept for the preview only. */
    previewPath: string;
    status: RowStatus;
    newUrl: string;
    error: string;
    checked: boolean;
}

/** Most addresses one remote transfer may carry; the backend refuses more. */
export const HARD_LIMIT = 500;
/** From this many rows on, the user is told to consider smaller batches. */
export const SOFT_TIP_ROWS = 50;
export const DEFAULT_SOFT_LIMIT = 200;

export function makeRows(items: readonly HtmlImportItem[] | null | undefined): ImportRow[] {
    return (items ?? []).map((item) => ({
        url: String(item?.url ?? ''),
        basename: String(item?.basename ?? ''),
        localPath: '',
        previewPath: '',
        status: 'pending',
        newUrl: '',
        error: '',
        checked: true,
    }));
}

/** Local paths compare equal regardless of separator and case (the queue may report either form). */
export function pathKey(path: string): string {
    return path.replaceAll('\\', '/').toLowerCase();
}

/** The last segment of a local path, after the last "/" or "\". */
export function fileNameOf(path: string): string {
    const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return path.slice(cut + 1);
}

/** Pairs rows with the picked files by file name; rows already uploaded stay "ok". */
export function applyMatch(rows: ImportRow[], map: Record<string, string> | null | undefined): number {
    if (!map) return 0;
    let paired = 0;
    for (const row of rows) {
        const path = Object.prototype.hasOwnProperty.call(map, row.basename) ? map[row.basename] : undefined;
        if (typeof path !== 'string' || path === '') continue;
        row.localPath = path;
        if (row.status !== 'ok') {
            row.status = 'matched';
            row.error = '';
        }
        paired++;
    }
    return paired;
}

/** The selected rows, or every row when none is selected; rows already uploaded are never sent again. */
export function remoteTargets(rows: readonly ImportRow[]): ImportRow[] {
    const chosen = rows.some((r) => r.checked) ? rows.filter((r) => r.checked) : rows;
    return chosen.filter((r) => r.status !== 'ok');
}

export function uploadableRows(rows: readonly ImportRow[]): ImportRow[] {
    return rows.filter((r) => r.checked && r.localPath !== '' && r.status !== 'ok');
}

export function okCount(rows: readonly ImportRow[]): number {
    return rows.filter((r) => r.status === 'ok' && r.newUrl !== '').length;
}

export function failCount(rows: readonly ImportRow[]): number {
    return rows.filter((r) => r.status === 'fail').length;
}

export function successLinks(rows: readonly ImportRow[]): string[] {
    return rows.filter((r) => r.newUrl !== '').map((r) => r.newUrl);
}

/** The local file whose thumbnail a row shows: the paired file, else the downloaded one. */
export function previewPathOf(row: ImportRow): string {
    return row.localPath || row.previewPath;
}

function escapeRegExp(text: string): string {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The written forms of an address: itself, and for web addresses the protocol-relative "//…" form. */
function formsOf(url: string): string[] {
    const lower = url.toLowerCase();
    for (const scheme of ['https:', 'http:']) {
        if (lower.startsWith(scheme) && url.length > scheme.length) return [url, url.slice(scheme.length)];
    }
    return [url];
}

/**
 * Replaces every exact occurrence of each uploaded row's address (and its protocol-relative form)
 * with the row's new link. All forms are replaced in one pass, longest first, so that a new link
 * which itself contains an old "//host/path" is never rewritten again; where two rows share a
 * protocol-relative form the earlier row wins.
 */
export function replaceHtml(html: string, rows: readonly ImportRow[]): string {
    const target = new Map<string, string>();
    for (const row of rows) {
        if (row.newUrl === '' || row.url === '') continue;
        for (const form of formsOf(row.url)) if (!target.has(form)) target.set(form, row.newUrl);
    }
    if (target.size === 0) return html;
    const forms = [...target.keys()].sort((a, b) => b.length - a.length);
    const pattern = new RegExp(forms.map(escapeRegExp).join('|'), 'g');
    return html.replace(pattern, (found) => target.get(found) ?? found);
}
