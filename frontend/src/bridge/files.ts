// The files service (files.Service): the remote library.
import { call } from './index';
import type { FolderNode } from './types';

const ns = 'files.Service.';

/** The folder tree: a list, or (older sites) an object with the list under `tree` or `list`. */
export const FolderTree = () =>
    call<FolderNode[] | { tree?: FolderNode[] | null; list?: FolderNode[] | null } | null>(ns + 'FolderTree');
