// The folder tree as the view shows it: one root node (id 0) above the site's tree, and the same tree
// flattened into the choices of the compact layout's drop-down.
import type { FolderNode } from '@/bridge/types';
import { folderId, folderName, folderNodes, indented, type FolderOption, type TreeAnswer } from '@/shell/folders';

export interface TreeFolder {
    id: number;
    /** folder_name, else name, else the id. */
    label: string;
    /** folder_name, else name: what a rename starts from. */
    name: string;
    children: TreeFolder[];
}

export type FolderChoice = FolderOption;

function toFolder(node: FolderNode): TreeFolder {
    const id = folderId(node);
    const name = folderName(node);
    const children = Array.isArray(node.children) ? node.children.filter(isNode).map(toFolder) : [];
    return { id, label: name || String(id), name, children };
}

function isNode(node: unknown): node is FolderNode {
    return node !== null && typeof node === 'object';
}

/** The view's tree: the root node, named `rootLabel`, whose children are the site's folders. */
export function buildTree(answer: TreeAnswer, rootLabel: string): TreeFolder {
    return { id: 0, label: rootLabel, name: rootLabel, children: folderNodes(answer).filter(isNode).map(toFolder) };
}

/**
 * The drop-down choices: the root first, then every folder depth-first, a folder at depth d > 0
 * indented by d ideographic spaces and "└ ". A root node the site sends itself (id 0 at the top) is
 * not listed again; its children stand at the top.
 */
export function folderChoices(tree: TreeFolder): FolderChoice[] {
    const out: FolderChoice[] = [{ value: 0, label: tree.label }];
    const walk = (folders: TreeFolder[], depth: number) => {
        for (const folder of folders) {
            if (depth === 0 && folder.id === 0) {
                walk(folder.children, 0);
                continue;
            }
            out.push({ value: folder.id, label: indented(folder.label, depth) });
            walk(folder.children, depth + 1);
        }
    };
    walk(tree.children, 0);
    return out;
}
