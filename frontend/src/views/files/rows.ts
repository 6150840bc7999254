// What the view derives from a remote file row: its id and name, whether it is an image (and one the
// edge can make thumbnails of), its thumbnail address and its size text; and what the list of rows
// takes and reports in either layout.
import type { FileItem } from '@/bridge/types';
import { fileExtension, fileType } from '@/shell/fileTypes';
import { formatSize } from '@/shell/format';
import { markdownLabel } from '@/views/files/links';

const MEDIA_KINDS = new Set(['image', 'video', 'audio']);

function text(value: unknown): string {
    if (value === null || value === undefined) return '';
    return String(value);
}

export function rowId(row: FileItem): string {
    return text(row.file_id) || text(row.id);
}

export function rowName(row: FileItem): string {
    return text(row.file_name_all) || text(row.name);
}

export function isImageRow(row: FileItem): boolean {
    const flag = row.is_image;
    if (flag === true || flag === 1 || flag === '1') return true;
    return fileType(rowName(row)).kind === 'image';
}

/** Stored on the edge (R2, or no storage named): its thumbnails can be built there. */
export function isEdgeCandidate(row: FileItem): boolean {
    if (!isImageRow(row)) return false;
    const storage = text(row.storage_type).toLowerCase();
    return storage === '' || storage === 'r2';
}

export function thumbsReady(row: FileItem): boolean {
    return Number(row.thumbs_ready) === 1;
}

/** The thumbnail to show, "" when the row has none or its image failed to load. */
export function thumbUrl(row: FileItem, broken: ReadonlySet<string>): string {
    if (broken.has(rowId(row))) return '';
    for (const candidate of [row.thumb_url, row.thumbnail_link_200, row.thumbnail_link, row.thumbnail_url]) {
        const value = text(candidate).trim();
        if (value !== '') return value;
    }
    return '';
}

export function sizeText(row: FileItem): string {
    const given = text(row.file_size_txt);
    if (given !== '') return given;
    const bytes = Number(row.file_size_bytes ?? row.size_bytes ?? 0);
    return formatSize(Number.isFinite(bytes) ? bytes : 0);
}

export function timeText(row: FileItem): string {
    return text(row.file_time);
}

/** Whether a name is shown as an embedded image in Markdown: by the site's type, else by its extension. */
export function isMediaName(name: string, siteType?: string | null): boolean {
    if (MEDIA_KINDS.has(text(siteType).trim().toLowerCase())) return true;
    return fileExtension(name) !== '' && MEDIA_KINDS.has(fileType(name).kind);
}

/** The Markdown link of a file: an image embed for media, a plain link otherwise. */
export function markdownLink(name: string, link: string, siteType?: string | null): string {
    const label = markdownLabel(name || 'file');
    return `${isMediaName(name, siteType) ? '!' : ''}[${label}](${link})`;
}

/** What the list takes, the same in its table (standard layout) and its cards (compact layout). */
export interface FileListProps {
    rows: FileItem[];
    selected: readonly FileItem[];
    showThumbs: boolean;
    broken: ReadonlySet<string>;
    focusedId: string;
}

/** What the list reports, in either layout. */
export interface FileListEvents {
    'update:selected': [rows: FileItem[]];
    detail: [row: FileItem];
    more: [event: MouseEvent, row: FileItem];
    /** A right click, or the menu key or Shift+F10 anywhere in the row. */
    menu: [event: MouseEvent | KeyboardEvent, row: FileItem];
    broken: [row: FileItem];
}
