// The upload service (upload.Service): the task queue, its imports and link copying.
import { call } from './index';
import type {
    CopyLinksResult,
    EnqueueResult,
    HtmlImportParse,
    MatchResult,
    QueueResult,
    QueueSummary as Summary,
    RemoteBatchStart,
    RemoteCapability,
    RemoteURLParse,
    SiteUploadLimits as Limits,
    UploadTask,
} from './types';

const ns = 'upload.Service.';

export const ListTasks = () => call<UploadTask[] | null>(ns + 'ListTasks');
export const WaitingCount = () => call<number>(ns + 'WaitingCount');
export const QueueSummary = () => call<Summary | null>(ns + 'QueueSummary');
export const PickFiles = () => call<string[] | null>(ns + 'PickFiles');
export const PickFolder = () => call<string[] | null>(ns + 'PickFolder');
export const AddFiles = (paths: string[], parentID: number) => call<UploadTask[] | null>(ns + 'AddFiles', paths, parentID);
export const AddFolderToQueue = (parentID: number) => call<QueueResult>(ns + 'AddFolderToQueue', parentID);
export const SetWaitingFolder = (parentID: number) => call<null>(ns + 'SetWaitingFolder', parentID);
export const StartUpload = (parentID: number) => call<QueueResult>(ns + 'StartUpload', parentID);
export const ClearWaiting = () => call<QueueResult>(ns + 'ClearWaiting');
export const RetryTask = (id: number) => call<null>(ns + 'RetryTask', id);
export const RetryAllFailed = () => call<null>(ns + 'RetryAllFailed');
export const RemoveTask = (id: number) => call<null>(ns + 'RemoveTask', id);
export const CopyTaskLink = (id: number) => call<string>(ns + 'CopyTaskLink', id);
export const CopySuccessfulLinks = (onlyRemote: boolean) => call<CopyLinksResult>(ns + 'CopySuccessfulLinks', onlyRemote);
export const LocalThumb = (path: string) => call<string>(ns + 'LocalThumb', path);
export const SiteUploadLimits = () => call<Limits | null>(ns + 'SiteUploadLimits');

export const RemoteURLCapability = () => call<RemoteCapability>(ns + 'RemoteURLCapability');
export const ParseRemoteURLText = (text: string) => call<RemoteURLParse>(ns + 'ParseRemoteURLText', text);
export const StartRemoteURLBatch = (text: string, folderID: number, startNow: boolean) =>
    call<RemoteBatchStart>(ns + 'StartRemoteURLBatch', text, folderID, startNow);
export const StartRemoteURLList = (urls: string[], folderID: number, startNow: boolean) =>
    call<RemoteBatchStart>(ns + 'StartRemoteURLList', urls, folderID, startNow);
export const CancelRemoteURLBatch = () => call<{ success: boolean }>(ns + 'CancelRemoteURLBatch');

export const ParseHtmlImport = (html: string, urlText: string) => call<HtmlImportParse>(ns + 'ParseHtmlImport', html, urlText);
export const MatchLocalPathsByBasename = (paths: string[]) => call<MatchResult>(ns + 'MatchLocalPathsByBasename', paths);
export const EnqueueMatchedPaths = (paths: string[], folderID: number, startNow: boolean) =>
    call<EnqueueResult>(ns + 'EnqueueMatchedPaths', paths, folderID, startNow);
