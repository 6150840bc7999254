// What the view does to files and folders: each action asks what it must, calls the files service,
// says how it went and reloads what changed. Failures end in a message and leave the view usable.
import { reactive, ref, type Ref } from 'vue';
import { useI18n } from 'vue-i18n';
import { ElMessageBox } from 'element-plus';
import * as files from '@/bridge/files';
import type { FileItem } from '@/bridge/types';
import { errorMessage, toastError, toastSuccess, toastWarning } from '@/shell/toast';
import { copyText } from '@/shell/clipboard';
import { isEdgeCandidate, isImageRow, markdownLink, rowId, rowName } from './rows';
import type { LinkFile } from './links';
import type { TreeFolder } from './tree';

export interface FilesContext {
    folder: Ref<number>;
    selection: Ref<FileItem[]>;
    reloadList(): Promise<void>;
    reloadTree(): Promise<void>;
}

export function useFileActions(ctx: FilesContext) {
    const { t } = useI18n();
    const failed = (err: unknown, fallback = t('common.messages.operationFailed')) => toastError(errorMessage(err), fallback);

    const materializing = ref(false);
    const newFolder = reactive({ visible: false, name: '', saving: false });
    const move = reactive({ visible: false, ids: [] as string[], target: 0, moving: false });
    const links = reactive({ visible: false, files: [] as LinkFile[] });
    const variant = reactive({ visible: false, fileId: '', fileName: '' });

    async function confirmed(message: string, title: string, type: 'warning' | 'info' = 'warning', ok = t('common.actions.confirm')): Promise<boolean> {
        try {
            await ElMessageBox.confirm(message, title, { type, confirmButtonText: ok, cancelButtonText: t('common.actions.cancel') });
            return true;
        } catch {
            return false;
        }
    }

    /** The trimmed answer of a rename prompt, or null when it was closed, cancelled, empty or unchanged. */
    async function askName(title: string, current: string): Promise<string | null> {
        try {
            const answer = await ElMessageBox.prompt(t('files.prompts.rename'), title, {
                inputValue: current,
                confirmButtonText: t('common.actions.confirm'),
                cancelButtonText: t('common.actions.cancel'),
            });
            const name = String(answer.value ?? '').trim();
            return name === '' || name === current ? null : name;
        } catch {
            return null;
        }
    }

    async function openDetail(row: FileItem): Promise<void> {
        const url = (row.file_view_url ?? '').trim();
        if (url === '') {
            toastWarning(t('files.messages.noDetailUrl'));
            return;
        }
        await files.OpenInBrowser(url).catch((err) => failed(err));
    }

    async function copyMarkdown(row: FileItem): Promise<void> {
        const id = rowId(row);
        if (id === '') {
            toastWarning(t('files.messages.noLink'));
            return;
        }
        try {
            const got = await files.ShareLinks(id);
            const link = (got?.direct_link || got?.short_link || '').trim();
            if (link === '') {
                toastWarning(t('files.messages.noLink'));
                return;
            }
            await copyText(markdownLink(rowName(row), link, row.file_type));
            toastSuccess(t('common.messages.copied'));
        } catch (err) {
            failed(err);
        }
    }

    function openVariant(row: FileItem): void {
        if (!isImageRow(row)) {
            toastWarning(t('ecommerce.variant.onlyImage'));
            return;
        }
        Object.assign(variant, { visible: true, fileId: rowId(row), fileName: rowName(row) });
    }

    async function materialize(ids: string[], force: boolean): Promise<void> {
        const clean = ids.map((id) => id.trim()).filter((id) => id !== '');
        if (clean.length === 0) {
            toastWarning(t('files.messages.materializeOnlyImage'));
            return;
        }
        const action = t(force ? 'files.actions.materializeForce' : 'files.actions.materialize');
        if (!(await confirmed(t('files.messages.materializeConfirm', { action }), action, 'warning', t('common.actions.ok')))) return;
        materializing.value = true;
        try {
            const job = await files.MaterializeThumbs(clean, force);
            const message = (job?.message ?? '').trim() || t('files.messages.materializeDone');
            if (Number(job?.failed) > 0) toastWarning(message);
            else toastSuccess(message);
            await ctx.reloadList();
        } catch (err) {
            failed(err, t('files.messages.materializeFail'));
        } finally {
            materializing.value = false;
        }
    }

    const materializeRow = (row: FileItem, force: boolean) => materialize([rowId(row)], force);
    const materializeSelection = () => materialize(ctx.selection.value.filter(isEdgeCandidate).map(rowId), false);

    async function renameFile(row: FileItem): Promise<void> {
        const name = await askName(t('files.actions.rename'), rowName(row));
        if (name === null) return;
        try {
            await files.RenameFile(rowId(row), name);
            toastSuccess(t('common.messages.saved'));
            await ctx.reloadList();
        } catch (err) {
            failed(err);
        }
    }

    async function renameFolder(folder: TreeFolder): Promise<void> {
        if (folder.id === 0) return;
        const name = await askName(t('files.actions.renameFolder'), folder.name);
        if (name === null) return;
        try {
            await files.RenameFolder(folder.id, name);
            toastSuccess(t('common.messages.saved'));
            await ctx.reloadTree();
        } catch (err) {
            failed(err);
        }
    }

    async function createFolder(): Promise<void> {
        const name = newFolder.name.trim();
        if (name === '' || newFolder.saving) return;
        newFolder.saving = true;
        try {
            await files.CreateFolder(name, ctx.folder.value);
            Object.assign(newFolder, { visible: false, name: '' });
            toastSuccess(t('common.messages.saved'));
            await ctx.reloadTree();
            await ctx.reloadList();
        } catch (err) {
            failed(err);
        } finally {
            newFolder.saving = false;
        }
    }

    async function remove(ids: string[], message: string, batch: boolean): Promise<void> {
        if (!(await confirmed(message, t('common.actions.delete')))) return;
        try {
            await files.DeleteFiles(ids);
            toastSuccess(t('common.messages.deleted'));
            if (batch) ctx.selection.value = [];
            await ctx.reloadList();
        } catch (err) {
            failed(err, t('common.messages.deleteFailed'));
        }
    }

    const deleteRow = (row: FileItem) => remove([rowId(row)], t('files.confirm.deleteOne', { name: rowName(row) }), false);
    function deleteSelection(): Promise<void> {
        const rows = ctx.selection.value;
        if (rows.length === 0) return Promise.resolve();
        return remove(rows.map(rowId), t('files.confirm.deleteMany', { count: rows.length }), true);
    }

    function openMove(rows: readonly FileItem[]): void {
        const ids = rows.map(rowId).filter((id) => id !== '');
        if (ids.length === 0) {
            toastWarning(t('files.share.noFiles'));
            return;
        }
        Object.assign(move, { visible: true, ids, target: ctx.folder.value });
    }

    async function confirmMove(): Promise<void> {
        if (move.moving) return;
        move.moving = true;
        try {
            await files.BatchMove(move.ids, move.target);
            toastSuccess(t('files.messages.moved'));
            move.visible = false;
            ctx.selection.value = [];
            await ctx.reloadList();
        } catch (err) {
            failed(err);
        } finally {
            move.moving = false;
        }
    }

    function openLinks(rows: readonly FileItem[]): void {
        const list = rows.map((row) => ({ id: rowId(row), name: rowName(row) })).filter((f) => f.id !== '');
        if (list.length === 0) {
            toastWarning(t('files.share.noFiles'));
            return;
        }
        Object.assign(links, { visible: true, files: list });
    }

    return {
        materializing,
        newFolder,
        move,
        links,
        variant,
        openDetail,
        copyMarkdown,
        openVariant,
        materializeRow,
        materializeSelection,
        renameFile,
        renameFolder,
        createFolder,
        deleteRow,
        deleteSelection,
        openMove,
        confirmMove,
        openLinks,
    };
}
