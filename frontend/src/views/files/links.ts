// The texts of the links dialog: one block per file for the direct, code and share tabs, and the
// spreadsheet-ready lists of the export tab. The labels are the same in every UI language, as the
// site's own pages write them.
import type { ShareLinks } from '@/bridge/types';

export type LinkTab = 'direct' | 'code' | 'share' | 'export';
export type ExportFormat = 'tsv' | 'csv' | 'urls' | 'amazon' | 'shopee' | 'markdown';
export type LinkChoice = 'main' | 'thumb200' | 'thumb800' | 'ubbUrl' | 'ubbImg' | 'html' | 'name_link' | 'link_only' | ExportFormat;

export const TAB_CHOICES: Readonly<Record<LinkTab, readonly LinkChoice[]>> = {
    direct: ['main', 'thumb200', 'thumb800'],
    code: ['ubbUrl', 'ubbImg', 'html'],
    share: ['name_link', 'link_only'],
    export: ['tsv', 'csv', 'urls', 'amazon', 'shopee', 'markdown'],
};

/** A file the dialog is opened for. */
export interface LinkFile {
    id: string;
    name: string;
}

/** The links of one file, or why they could not be fetched. */
export interface LinkResult {
    fileName: string;
    links?: ShareLinks | null;
    error?: string;
}

const IMAGE_NAME = /\.(jpe?g|png|gif|bmp|webp|svg)$/i;
const NONE = '（无）';

const trim = (value: string | null | undefined) => (value ?? '').trim();

/** The file's direct link, else its short link. */
export function directOf(links: ShareLinks | null | undefined): string {
    return trim(links?.direct_link) || trim(links?.short_link);
}

/** The file's short link, else its page. */
export function shareOf(links: ShareLinks | null | undefined): string {
    return trim(links?.short_link) || trim(links?.page_url);
}

/** Text safe inside an HTML element or a double-quoted attribute. */
export function escapeHtml(value: string): string {
    return value.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

/** A CSV field: quoted, with its quotes doubled, when it holds a quote, a comma or a line break. */
/** A field of a tab-separated line: tabs and line breaks become blanks, so the row keeps its columns. */
export function tsvField(value: string): string {
    return value.replace(/[\t\r\n]/g, ' ');
}

/** The text of a Markdown link: backslashes and "]" escaped, line breaks as blanks, as the backend's. */
export function markdownLabel(value: string): string {
    return value.replace(/[\r\n]/g, ' ').replace(/[\\\]]/g, (c) => `\\${c}`);
}

export function csvField(value: string): string {
    return /[",\n\r]/.test(value) ? `"${value.replaceAll('"', '""')}"` : value;
}

function block(choice: LinkChoice, name: string, links: ShareLinks | null | undefined): string {
    const head = `文件名: ${name}\n`;
    const direct = directOf(links);
    switch (choice) {
        case 'thumb200':
            return `${head}小图(100×100): ${trim(links?.thumbnail_link_200) || NONE}`;
        case 'thumb800':
            return `${head}大图(800×800): ${trim(links?.thumbnail_link_800) || NONE}`;
        case 'ubbUrl':
            return `${head}UBB（URL）：[url=${direct}]${name}[/url]`;
        case 'ubbImg': {
            const own = trim(links?.direct_link);
            const tag = IMAGE_NAME.test(name) && own !== '' ? `[img]${own}[/img]` : '（非图片或无直链，无此项）';
            return `${head}UBB（IMG）：${tag}`;
        }
        case 'html':
            return `${head}HTML代码：<a href="${escapeHtml(direct)}" target="_blank">${escapeHtml(name)}</a>`;
        case 'name_link':
            return `${head}链接: ${shareOf(links)}`;
        case 'link_only':
            return shareOf(links);
        default:
            return `${head}直链地址: ${direct}`;
    }
}

/** The {name, url} pairs the export formats list: files with a link, in order. */
export function exportPairs(results: readonly LinkResult[]): { name: string; url: string }[] {
    return results
        .filter((r) => !r.error && r.links)
        .map((r) => ({ name: r.fileName.trim(), url: directOf(r.links) }))
        .filter((p) => p.url !== '');
}

/** The first line of the CSV export, naming its two columns. */
export const CSV_HEADER = 'filename,url';

/**
 * The export text, as the dialog shows and copies it. For every format but CSV it is exactly what the
 * backend's export copies; the backend's CSV has no header line, so the dialog copies its own.
 */
export function exportText(format: ExportFormat, results: readonly LinkResult[]): string {
    const lines = exportPairs(results).map(({ name, url }) => {
        switch (format) {
            case 'csv':
                return `${csvField(name)},${csvField(url)}`;
            case 'markdown':
                return `![${markdownLabel(name || 'image')}](${url})`;
            case 'urls':
            case 'amazon':
            case 'shopee':
                return url;
            default:
                return `${tsvField(name)}\t${tsvField(url)}`;
        }
    });
    if (format === 'csv' && lines.length > 0) lines.unshift(CSV_HEADER);
    return lines.join('\n');
}

/** What the dialog shows (and copies) for the tab and choice. */
export function linksOutput(tab: LinkTab, choice: LinkChoice, results: readonly LinkResult[]): string {
    if (tab === 'export') return exportText(choice as ExportFormat, results);
    const lineEach = choice === 'link_only';
    const blocks = results.map((r) => {
        if (r.error !== undefined) return lineEach ? `# ${r.fileName} ${r.error}` : `# ${r.fileName}\n${r.error}`;
        return block(choice, r.fileName, r.links);
    });
    return blocks.filter((b) => b !== '').join(lineEach ? '\n' : '\n\n');
}
