// The target-folder choices of the views that upload: the root, then the site's folder tree
// flattened depth-first with each level indented.
import * as files from '@/bridge/files';
import type { FolderNode } from '@/bridge/types';

export interface FolderOption {
    value: number;
    label: string;
}

type TreeAnswer = Awaited<ReturnType<typeof files.FolderTree>>;

const INDENT = '\u3000';

function nodesOf(answer: TreeAnswer): FolderNode[] {
    if (Array.isArray(answer)) return answer;
    if (answer && typeof answer === 'object') {
        if (Array.isArray(answer.tree)) return answer.tree;
        if (Array.isArray(answer.list)) return answer.list;
    }
    return [];
}

function idOf(node: FolderNode): number {
    const raw = node.id ?? node.folder_id ?? 0;
    const value = Number(raw);
    return Number.isFinite(value) ? value : 0;
}

function nameOf(node: FolderNode, id: number): string {
    return node.folder_name || node.name || String(id);
}

/** The tree as options, parents before their children; a node at depth d has d indents and "└ ". */
export function flattenFolders(answer: TreeAnswer): FolderOption[] {
    const out: FolderOption[] = [];
    const walk = (nodes: FolderNode[], depth: number) => {
        for (const node of nodes) {
            if (!node || typeof node !== 'object') continue;
            const value = idOf(node);
            const prefix = depth > 0 ? INDENT.repeat(depth) + '└ ' : '';
            out.push({ value, label: prefix + nameOf(node, value) });
            if (Array.isArray(node.children)) walk(node.children, depth + 1);
        }
    };
    walk(nodesOf(answer), 0);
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
