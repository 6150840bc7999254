// The route query other views open the files with, and finding one file for them.
import type { LocationQuery } from 'vue-router';
import type { FileItem } from '@/bridge/types';
import { rowId } from './rows';

export interface FilesQuery {
    /** A folder to open, or null to keep the current one. */
    folderId: number | null;
    fileId: string;
    focusName: string;
}

function first(value: LocationQuery[string] | undefined): string {
    const one = Array.isArray(value) ? value[0] : value;
    return typeof one === 'string' ? one.trim() : '';
}

export function readFilesQuery(query: LocationQuery): FilesQuery {
    const folderText = first(query.folder_id);
    const folder = folderText === '' ? NaN : Number(folderText);
    return {
        folderId: Number.isInteger(folder) && folder >= 0 ? folder : null,
        fileId: first(query.file_id),
        focusName: first(query.focus_name),
    };
}

export interface FocusSearch {
    rows(): readonly FileItem[];
    keyword(): string;
    /** Sets the keyword, goes to page 1 and reloads the list. */
    search(keyword: string): Promise<void>;
}

/**
 * The row of the file, looked for on the page shown, then by its name, then in the whole folder
 * without a keyword; null when it is in none of them.
 */
export async function findFile(id: string, name: string, list: FocusSearch): Promise<FileItem | null> {
    const lookup = () => list.rows().find((row) => rowId(row) === id) ?? null;
    let row = lookup();
    if (!row && name !== '') {
        await list.search(name);
        row = lookup();
    }
    if (!row && list.keyword() !== '') {
        await list.search('');
        row = lookup();
    }
    return row;
}
