// One page of the current folder's files, with the search keyword and the pager.
import { ref } from 'vue';
import { useI18n } from 'vue-i18n';
import * as files from '@/bridge/files';
import type { FileItem, FileListResult } from '@/bridge/types';
import { errorMessage, toastError } from '@/shell/toast';

export function pageRows(reply: FileListResult | null | undefined): FileItem[] {
    for (const list of [reply?.files, reply?.items, reply?.list]) if (Array.isArray(list)) return list;
    return [];
}

export function useFileList() {
    const { t } = useI18n();
    const folder = ref(0);
    const keyword = ref('');
    const page = ref(1);
    const pageSize = ref(20);
    const total = ref(0);
    const rows = ref<FileItem[]>([]);
    const selection = ref<FileItem[]>([]);
    const broken = ref<Set<string>>(new Set());
    const loading = ref(false);
    // Only the newest request's answer is shown: pages clicked quickly must not arrive out of order.
    let latest = 0;

    async function load(): Promise<void> {
        const mine = ++latest;
        loading.value = true;
        try {
            const reply = await files.ListFiles(folder.value, keyword.value, page.value);
            if (mine !== latest) return;
            rows.value = pageRows(reply);
            total.value = Number(reply?.total) || rows.value.length;
            const size = Number(reply?.page_size);
            if (size > 0) pageSize.value = size;
        } catch (err) {
            if (mine !== latest) return;
            rows.value = [];
            total.value = 0;
            toastError(errorMessage(err), t('common.messages.operationFailed'));
        } finally {
            if (mine === latest) {
                selection.value = [];
                broken.value = new Set();
                loading.value = false;
            }
        }
    }

    /** Sets the keyword, goes back to the first page and loads it. */
    async function search(text: string): Promise<void> {
        keyword.value = text;
        page.value = 1;
        await load();
    }

    function markBroken(id: string): void {
        if (broken.value.has(id)) return;
        broken.value = new Set([...broken.value, id]);
    }

    return { folder, keyword, page, pageSize, total, rows, selection, broken, loading, load, search, markBroken };
}
