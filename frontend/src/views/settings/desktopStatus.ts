// What the desktop session lets the hotkey and the clipboard watcher do, as the backend reports it:
// shown beside their settings, so that a hotkey the desktop refused or a watcher that sees only the
// focused window is never taken for a working one.
import { onMounted, onUnmounted, ref } from 'vue';
import { hasBridge, off, on } from '@/bridge';
import * as clipboard from '@/bridge/clipboard';
import type { HotkeyStatusInfo, WatcherStatusInfo } from '@/bridge/types';

const HOTKEY_STATUS_EVENT = 'clipboard:hotkey_status';

/** The hotkey's status, kept current while the component lives; null until the backend answers. */
export function useHotkeyStatus() {
    const status = ref<HotkeyStatusInfo | null>(null);
    const follow = (data: unknown) => {
        status.value = data as HotkeyStatusInfo;
    };
    onMounted(async () => {
        if (!hasBridge()) return;
        on(HOTKEY_STATUS_EVENT, follow);
        try {
            status.value = await clipboard.HotkeyStatus();
        } catch {
            status.value = null;
        }
    });
    onUnmounted(() => off(HOTKEY_STATUS_EVENT, follow));
    return status;
}

/** The watcher's reach; null until the backend answers. */
export function useWatcherStatus() {
    const status = ref<WatcherStatusInfo | null>(null);
    onMounted(async () => {
        if (!hasBridge()) return;
        try {
            status.value = await clipboard.WatcherStatus();
        } catch {
            status.value = null;
        }
    });
    return status;
}
