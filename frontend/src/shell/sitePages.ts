// Opening the site's own pages in the browser, one at a time.
import { i18n } from '@/i18n';
import * as auth from '@/bridge/auth';
import { errorMessage, toastError, toastSuccess, toastWarning } from './toast';

const t = (key: string) => i18n.global.t(key);
let busy = false;

async function oneAtATime(work: () => Promise<void>): Promise<void> {
    if (busy) return;
    busy = true;
    try {
        await work();
    } finally {
        busy = false;
    }
}

export function openSitePage(path: string): Promise<void> {
    return oneAtATime(async () => {
        try {
            const res = await auth.OpenSiteInBrowser(path);
            if (res?.success) toastSuccess(res.message, t('app.openSiteSuccess'));
            else toastError(res?.message, t('app.openSiteFailed'));
        } catch (err) {
            toastError(errorMessage(err), t('app.openSiteFailed'));
        }
    });
}

export function openHomepagePreview(): Promise<void> {
    return oneAtATime(async () => {
        try {
            const res = await auth.OpenCatalogHomepagePreview();
            if (!res?.success) toastError(res?.message, t('app.openSiteFailed'));
            else if (res.fallback_settings) toastWarning(res.message, t('nav.homepageNeedSetup'));
            else toastSuccess(res.message, t('app.openSiteSuccess'));
        } catch (err) {
            toastError(errorMessage(err), t('app.openSiteFailed'));
        }
    });
}
