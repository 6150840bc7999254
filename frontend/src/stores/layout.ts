// Window layout ("standard" or "compact"), mirrored on the root element for the styles.
import { ref } from 'vue';
import { on } from '@/bridge';
import * as settings from '@/bridge/settings';

export type Layout = 'standard' | 'compact';

export const layout = ref<Layout>('standard');

const SWITCHING_CLASS = 'ui-layout-switching';
const SWITCH_SETTLE_MS = 120;

export function normalizeLayout(value: unknown): Layout {
    return typeof value === 'string' && value.trim().toLowerCase() === 'compact' ? 'compact' : 'standard';
}

export function adoptLayout(value: unknown): Layout {
    layout.value = normalizeLayout(value);
    document.documentElement.dataset.uiLayout = layout.value;
    return layout.value;
}

export function setSwitching(on: boolean): void {
    document.documentElement.classList.toggle(SWITCHING_CLASS, on);
}

function endSwitchingSoon(): void {
    window.setTimeout(() => setSwitching(false), SWITCH_SETTLE_MS);
}

/** Saves the other layout; resolves with the save's failure text, or null on success. */
export async function switchLayout(): Promise<string | null> {
    const target: Layout = layout.value === 'compact' ? 'standard' : 'compact';
    setSwitching(true);
    try {
        const res = await settings.ApplyUiLayout(target);
        if (!res?.success) return res?.message ?? '';
        adoptLayout(target);
        return null;
    } catch (err) {
        return err instanceof Error ? err.message : String(err);
    } finally {
        endSwitchingSoon();
    }
}

let subscribed = false;

export async function startLayout(): Promise<void> {
    try {
        adoptLayout((await settings.GetSettings())?.ui_layout);
    } catch {
        adoptLayout('standard');
    }
    if (subscribed) return;
    subscribed = true;
    on('ui:layout_changing', (name) => {
        setSwitching(true);
        adoptLayout(name);
    });
    on('ui:layout_changed', (name) => {
        adoptLayout(name);
        endSwitchingSoon();
    });
}
