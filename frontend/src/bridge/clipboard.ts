// The clipboard service (clipboard.Service); the UI calls only these two methods.
import { call } from './index';
import type { ClipboardUploadResult } from './types';

const ns = 'clipboard.Service.';

export const UploadClipboardImage = () => call<ClipboardUploadResult>(ns + 'UploadClipboardImage');
export const PasteToWaitingQueue = (folderID: number) =>
    call<{ success: boolean; message: string; count: number }>(ns + 'PasteToWaitingQueue', folderID);
