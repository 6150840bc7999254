// Window buttons shared by the gate pages and the workbench title bar.
import { ref } from 'vue';
import * as app from '@/bridge/app';
import * as runtime from '@/bridge/runtime';

export const pinned = ref(false);
export const maximised = ref(false);

export async function togglePin(): Promise<void> {
    pinned.value = !pinned.value;
    await runtime.WindowSetAlwaysOnTop(pinned.value);
}

export const minimiseWindow = () => runtime.WindowMinimise();

/** Closes through the application object (which decides tray or quit); hides when it is not offered. */
export async function closeWindow(): Promise<void> {
    try {
        await app.CloseWindow();
    } catch {
        await runtime.WindowHide();
    }
}

export async function readMaximised(): Promise<boolean> {
    maximised.value = await runtime.WindowIsMaximised();
    return maximised.value;
}

export async function toggleMaximise(): Promise<void> {
    // A maximum size left from the compact layout would stop the window from growing.
    await runtime.WindowSetMaxSize(0, 0);
    await runtime.WindowToggleMaximise();
    await readMaximised();
    window.dispatchEvent(new Event('resize'));
}
