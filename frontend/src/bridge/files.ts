// The files service (files.Service): the remote library.
import { call } from './index';
import type { FileListResult, FolderNode, MaterializeJobResult, ShareLinks as ShareLinksRecord } from './types';

const ns = 'files.Service.';

/** The folder tree: a list, or (older sites) an object with the list under `tree` or `list`. */
export const FolderTree = () =>
    call<FolderNode[] | { tree?: FolderNode[] | null; list?: FolderNode[] | null } | null>(ns + 'FolderTree');

/** One page of a folder's files; a blank keyword lists them all. */
export const ListFiles = (folderId: number, keyword: string, page: number) =>
    call<FileListResult | null>(ns + 'ListFiles', folderId, keyword, page);

/** Resolves with the new folder's id. */
export const CreateFolder = (name: string, parentId: number) => call<number>(ns + 'CreateFolder', name, parentId);

export const RenameFile = (fileId: string, newName: string) => call<null>(ns + 'RenameFile', fileId, newName);

export const RenameFolder = (folderId: number, newName: string) => call<null>(ns + 'RenameFolder', folderId, newName);

/** Moves the files to the site's recycle bin. */
export const DeleteFiles = (fileIds: string[]) => call<null>(ns + 'DeleteFiles', fileIds);

export const BatchMove = (fileIds: string[], folderId: number) => call<null>(ns + 'BatchMove', fileIds, folderId);

export const ShareLinks = (fileId: string) => call<ShareLinksRecord | null>(ns + 'ShareLinks', fileId);

/** Runs the edge-thumbnail job and resolves once it is done (the backend waits up to 3 minutes). */
export const MaterializeThumbs = (fileIds: string[], force: boolean) =>
    call<MaterializeJobResult | null>(ns + 'MaterializeThumbs', fileIds, force);

/** Copies one file's link in a share format; rejects when the clipboard refuses it. */
export const CopyLink = (fileId: string, format: string) => call<string>(ns + 'CopyLink', fileId, format);

/** Copies "id<TAB>link" lines of the files; rejects when the clipboard refuses them. */
export const CopyLinksTSV = (fileIds: string[]) => call<string>(ns + 'CopyLinksTSV', fileIds);

/** Builds the export text of the names and addresses and copies it; rejects when the clipboard refuses it. */
export const ExportLinks = (format: string, names: string[], urls: string[]) =>
    call<string>(ns + 'ExportLinks', format, names, urls);

/** Opens a page of the site (an address on its hosts, or a site path) in the browser. */
export const OpenInBrowser = (target: string) => call<null>(ns + 'OpenInBrowser', target);
