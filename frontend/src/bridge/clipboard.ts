// The clipboard service (clipboard.Service): the uploads, and what the desktop lets the hotkey and the
// watcher do (shown in Settings).
import { call } from './index';
import type { ClipboardUploadResult, HotkeyStatusInfo, WatcherStatusInfo } from './types';

const ns = 'clipboard.Service.';

export const UploadClipboardImage = () => call<ClipboardUploadResult>(ns + 'UploadClipboardImage');
export const PasteToWaitingQueue = (folderID: number) =>
    call<{ success: boolean; message: string; count: number }>(ns + 'PasteToWaitingQueue', folderID);
export const HotkeyStatus = () => call<HotkeyStatusInfo>(ns + 'HotkeyStatus');
export const WatcherStatus = () => call<WatcherStatusInfo>(ns + 'WatcherStatus');
