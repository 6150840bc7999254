// The two transfers of the import (remote download-and-upload, and upload of matched local files),
// the backend events that drive them, and the toasts that report how they ended.
import { onBeforeUnmount, onMounted, type Ref } from 'vue';
import { useI18n } from 'vue-i18n';
import { ElMessage } from 'element-plus';
import { off, on, type Listener } from '@/bridge';
import * as upload from '@/bridge/upload';
import type { RemoteCompleteEvent, RemoteItemEvent, RemoteProgressEvent, UploadCompleteEvent, UploadFailedEvent } from '@/bridge/types';
import { coalesce } from '@/shell/coalesce';
import { errorMessage, toastError, toastSuccess, toastWarning } from '@/shell/toast';
import { HARD_LIMIT, pathKey, remoteTargets, uploadableRows } from './rows';
import * as tracker from './tracker';
import type { Ending, ImportState } from './tracker';

export interface RemoteAvailability {
    enabled: boolean;
    message: string;
}

export function useImportRun(state: ImportState, folder: Ref<number>, remote: RemoteAvailability) {
    const { t } = useI18n();

    function announce(ending: Ending | 'reconcile' | null): void {
        if (ending === null) return;
        if (ending === 'reconcile') {
            void reconcileSoon();
            return;
        }
        if (ending.kind === 'cancelled') ElMessage.info(t('htmlImport.cancelled'));
        else if (ending.kind === 'downloaded') toastSuccess(t('htmlImport.remoteDone', { ok: ending.ok, fail: ending.fail }));
        else toastSuccess(t('htmlImport.uploadDone', { ok: ending.ok, fail: ending.fail }));
    }

    // A lost result event must not leave the view busy for ever: the task list tells how they ended.
    const reconcileSoon = coalesce(async () => {
        const run = state.run;
        const listed = await upload.ListTasks();
        if (state.run === run) announce(tracker.reconcile(state, listed));
    });

    async function startRemote(): Promise<void> {
        if (tracker.isBusy(state)) return toastWarning(t('htmlImport.busy'));
        if (!remote.enabled) return toastWarning(remote.message, t('htmlImport.remoteDisabled'));
        const rows = remoteTargets(state.rows);
        if (rows.length === 0) return toastWarning(t('htmlImport.remoteNone'));
        if (rows.length > HARD_LIMIT) return toastWarning(t('htmlImport.hardLimit'));
        tracker.beginRemote(state, rows);
        const run = state.run;
        let refusal: string | null;
        try {
            const res = await upload.StartRemoteURLList(
                rows.map((r) => r.url),
                folder.value,
                true,
            );
            refusal = res?.success === true ? null : res?.message || t('htmlImport.remoteFail');
        } catch (err) {
            refusal = errorMessage(err) || t('htmlImport.remoteFail');
        }
        if (refusal === null || state.run !== run) return;
        toastError(refusal);
        tracker.refuseRemote(state, refusal);
    }

    async function cancel(): Promise<void> {
        tracker.cancelRemote(state, t('htmlImport.cancelled'));
        await upload.CancelRemoteURLBatch().catch(() => undefined);
    }

    async function uploadMatched(): Promise<void> {
        if (tracker.isBusy(state)) return toastWarning(t('htmlImport.busy'));
        const rows = uploadableRows(state.rows);
        if (rows.length === 0) return toastWarning(t('htmlImport.localNone'));
        // One file named by several addresses is uploaded once and serves all of them.
        const paths = [...new Map(rows.map((r) => [pathKey(r.localPath), r.localPath])).values()];
        tracker.beginLocal(state, rows);
        const run = state.run;
        try {
            // Start now, so that only these tasks run: starting the waiting list would also send
            // whatever the user left waiting in the upload view, into this import's folder.
            const res = await upload.EnqueueMatchedPaths(paths, folder.value, true);
            if (state.run !== run) return;
            if (res?.success !== true) {
                tracker.refuseLocal(state);
                return toastError(res?.message, t('htmlImport.localFail'));
            }
            announce(tracker.acceptLocal(state, res.tasks));
        } catch (err) {
            if (state.run !== run) return;
            tracker.refuseLocal(state);
            toastError(errorMessage(err), t('htmlImport.localFail'));
        }
    }

    const listeners: Record<string, Listener> = {
        'remote_url:progress': (d) => tracker.remoteProgress(state, d as RemoteProgressEvent),
        'remote_url:item': (d) => tracker.remoteItem(state, d as RemoteItemEvent),
        'remote_url:complete': (d) => announce(tracker.remoteComplete(state, d as RemoteCompleteEvent, t('htmlImport.cancelled'))),
        'upload:complete': (d) => {
            const ev = d as UploadCompleteEvent;
            if (typeof ev?.id !== 'number') return;
            announce(tracker.uploadResult(state, ev.id, { ok: true, link: ev.external_link || ev.direct_link || '' }));
        },
        'upload:failed': (d) => {
            const ev = d as UploadFailedEvent;
            if (typeof ev?.id !== 'number') return;
            announce(tracker.uploadResult(state, ev.id, { ok: false, error: ev.error || 'fail' }));
        },
        'upload:queue_idle': () => announce(tracker.queueIdle(state)),
    };

    onMounted(() => {
        for (const [name, fn] of Object.entries(listeners)) on(name, fn);
    });
    onBeforeUnmount(() => {
        for (const [name, fn] of Object.entries(listeners)) off(name, fn);
        reconcileSoon.stop();
    });

    return { startRemote, cancel, uploadMatched };
}
