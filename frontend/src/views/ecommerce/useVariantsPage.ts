// The state and the backend actions of the variants page: the paged list with its filters, the
// selection, single and batch enabling, disabling and deleting, and copying links.
import { computed, reactive, ref } from 'vue';
import { useI18n } from 'vue-i18n';
import { ElMessageBox } from 'element-plus';
import * as ecommerce from '@/bridge/ecommerce';
import type { ImageVariant } from '@/bridge/types';
import { errorMessage, toastError, toastSuccess, toastWarning } from '@/shell/toast';
import { copyLink } from './copy';
import { batchCopyText, rowsShown, selectedIds, serverStatus, type EnabledFilter, type StatusFilter } from './listRules';
import { previewOf } from './variants';

export const PAGE_SIZE = 20;

export function useVariantsPage() {
    const { t } = useI18n();
    const loading = ref(false);
    const rows = ref<ImageVariant[]>([]);
    const page = ref(1);
    const total = ref(0);
    const filters = reactive({ keyword: '', status: '' as StatusFilter, enabled: '' as EnabledFilter });
    const selection = ref<ImageVariant[]>([]);
    const broken = ref(new Set<number>());
    // Numbers the loads, so that only the newest answer fills the page.
    let loadSeq = 0;

    const shown = computed(() => rowsShown(rows.value, filters.status));
    const ids = computed(() => selectedIds(selection.value));

    async function load(): Promise<void> {
        const seq = ++loadSeq;
        loading.value = true;
        try {
            const res = await ecommerce.ManageList(page.value, PAGE_SIZE, filters.keyword, serverStatus(filters.status), filters.enabled);
            if (seq !== loadSeq) return;
            rows.value = res?.list ?? [];
            const count = Number(res?.total);
            total.value = Number.isFinite(count) ? count : 0;
            const answered = Number(res?.page);
            if (Number.isFinite(answered) && answered !== 0) page.value = answered;
        } catch (err) {
            if (seq !== loadSeq) return;
            rows.value = [];
            total.value = 0;
            toastError(errorMessage(err), t('common.messages.operationFailed'));
        } finally {
            if (seq === loadSeq) loading.value = false;
        }
    }

    function search(): Promise<void> {
        page.value = 1;
        return load();
    }

    function changePage(to: number): Promise<void> {
        page.value = to;
        return load();
    }

    /** Cancelling is silent: resolves false. */
    async function confirm(message: string, title: string): Promise<boolean> {
        try {
            await ElMessageBox.confirm(message, title, {
                type: 'warning',
                confirmButtonText: t('common.actions.confirm'),
                cancelButtonText: t('common.actions.cancel'),
            });
            return true;
        } catch {
            return false;
        }
    }

    async function run(action: () => Promise<unknown>, afterwards?: () => void): Promise<void> {
        try {
            await action();
        } catch (err) {
            toastError(errorMessage(err), t('common.messages.operationFailed'));
            return;
        }
        toastSuccess(t('ecommerce.messages.ok'));
        afterwards?.();
        await load();
    }

    async function toggle(row: ImageVariant, enable: boolean): Promise<void> {
        const word = enable ? 'enable' : 'disable';
        if (!(await confirm(t(`ecommerce.confirm.${word}`), t(`ecommerce.actions.${word}`)))) return;
        await run(() => ecommerce.Toggle(Number(row.id), enable ? 1 : 0));
    }

    async function remove(row: ImageVariant): Promise<void> {
        if (!(await confirm(t('ecommerce.confirm.delete'), t('ecommerce.actions.delete')))) return;
        await run(() => ecommerce.Delete(Number(row.id)));
    }

    async function batch(kind: 'enable' | 'disable' | 'delete'): Promise<void> {
        const chosen = ids.value;
        if (chosen.length === 0) {
            toastWarning(t('ecommerce.messages.needSelect'));
            return;
        }
        const name = kind === 'enable' ? 'batchEnable' : kind === 'disable' ? 'batchDisable' : 'batchDelete';
        if (!(await confirm(t(`ecommerce.confirm.${name}`, { count: chosen.length }), t(`ecommerce.actions.${name}`)))) return;
        const action = kind === 'delete' ? () => ecommerce.BatchDelete(chosen) : () => ecommerce.BatchToggle(chosen, kind === 'enable' ? 1 : 0);
        await run(action, () => (selection.value = []));
    }

    async function copyText(text: string): Promise<void> {
        if (text === '') {
            toastWarning(t('ecommerce.messages.copyEmpty'));
            return;
        }
        try {
            await copyLink(text);
            toastSuccess(t('ecommerce.messages.copied'));
        } catch (err) {
            toastError(errorMessage(err), t('common.messages.copyFailed'));
        }
    }

    const copyRow = (row: ImageVariant) => copyText((row.url ?? '').trim());
    const copySelected = () => copyText(batchCopyText(selection.value));

    function previewFailed(address: string): void {
        const next = new Set(broken.value);
        for (const row of rows.value) if (previewOf(row, next) === address) next.add(row.id);
        broken.value = next;
    }

    return {
        loading,
        rows,
        shown,
        page,
        total,
        filters,
        selection,
        ids,
        broken,
        load,
        search,
        changePage,
        toggle,
        remove,
        batch,
        copyText,
        copyRow,
        copySelected,
        previewFailed,
    };
}
