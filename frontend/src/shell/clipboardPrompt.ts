// Offers to upload an image that was just copied, when the watcher asks the UI to.
import { ElMessageBox } from 'element-plus';
import type { Router } from 'vue-router';
import { i18n } from '@/i18n';
import * as clipboard from '@/bridge/clipboard';
import type { ClipboardImageDetected } from '@/bridge/types';
import { errorMessage, toastError, toastSuccess } from './toast';

const t = (key: string) => i18n.global.t(key);
let open = false;

export async function onClipboardImage(data: unknown, router: Router): Promise<void> {
    const event = data as Partial<ClipboardImageDetected> | null;
    if (!event || event.prompt !== true) return;
    if (router.currentRoute.value.path === '/login' || open) return;
    open = true;
    try {
        await ElMessageBox.confirm(t('settings.clipboard.promptBody'), t('settings.clipboard.promptTitle'), {
            confirmButtonText: t('settings.clipboard.promptUpload'),
            cancelButtonText: t('common.actions.cancel'),
            type: 'info',
        });
    } catch {
        open = false;
        return;
    }
    open = false;
    try {
        const res = await clipboard.UploadClipboardImage();
        if (!res?.success) {
            toastError(res?.message, t('common.messages.operationFailed'));
            return;
        }
        toastSuccess(res.message, t('common.messages.saved'));
        if (router.currentRoute.value.path !== '/upload') await router.push('/upload');
    } catch (err) {
        toastError(errorMessage(err), t('common.messages.operationFailed'));
    }
}
