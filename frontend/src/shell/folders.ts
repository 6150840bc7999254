// The target-folder choices of the views that upload: the root, then the site's folder tree
// flattened depth-first with each level indented.
import * as files from '@/bridge/files';
import type { FolderNode } from '@/bridge/types';

export interface FolderOption {
    value: number;
    label: string;
}

/** A FolderTree reply in any of the shapes the site sends: the list itself, or an object holding it. */
export type TreeAnswer = FolderNode[] | { tree?: FolderNode[] | null; list?: FolderNode[] | null } | null | undefined;

const INDENT = '\u3000';

/** The folders of a FolderTree reply: the list itself, else its `tree`, else its `list`. */
export function folderNodes(answer: TreeAnswer): FolderNode[] {
    if (Array.isArray(answer)) return answer;
    if (answer && typeof answer === 'object') {
        if (Array.isArray(answer.tree)) return answer.tree;
        if (Array.isArray(answer.list)) return answer.list;
    }
    return [];
}

/** A node's id, 0 when it has none that reads as a number. */
export function folderId(node: FolderNode): number {
    const value = Number(node.id ?? node.folder_id ?? 0);
    return Number.isFinite(value) ? value : 0;
}

/** A node's own name: folder_name, else name, else "". */
export function folderName(node: FolderNode): string {
    return node.folder_name || node.name || '';
}

/** A label at depth d of a flattened tree: d ideographic spaces and "└ " before it, nothing at the top. */
export function indented(label: string, depth: number): string {
    return depth > 0 ? INDENT.repeat(depth) + '└ ' + label : label;
}

/** The tree as options, parents before their children; a node at depth d has d indents and "└ ". */
export function flattenFolders(answer: TreeAnswer): FolderOption[] {
    const out: FolderOption[] = [];
    const walk = (nodes: FolderNode[], depth: number) => {
        for (const node of nodes) {
            if (!node || typeof node !== 'object') continue;
            const value = folderId(node);
            out.push({ value, label: indented(folderName(node) || String(value), depth) });
            if (Array.isArray(node.children)) walk(node.children, depth + 1);
        }
    };
    walk(folderNodes(answer), 0);
    return out;
}

/** The root option followed by the tree; only the root when the tree cannot be read. */
export async function loadFolderOptions(rootLabel: string): Promise<FolderOption[]> {
    const root: FolderOption = { value: 0, label: rootLabel };
    try {
        return [root, ...flattenFolders(await files.FolderTree())];
    } catch {
        return [root];
    }
}
