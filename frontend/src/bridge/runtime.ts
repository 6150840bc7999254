// Window operations the UI performs itself. Each one is best effort: a window call that fails
// (no shell, an older backend) must never break the page, so failures are swallowed here.
import { call } from './index';

async function windowCall<T = null>(method: string, ...args: unknown[]): Promise<T | undefined> {
    try {
        return await call<T>('runtime.' + method, ...args);
    } catch {
        return undefined;
    }
}

export const WindowSetAlwaysOnTop = (onTop: boolean) => windowCall('WindowSetAlwaysOnTop', onTop);
export const WindowSetTitle = (title: string) => windowCall('WindowSetTitle', title);
/** 0 for both lifts the limit. */
export const WindowSetMaxSize = (width: number, height: number) => windowCall('WindowSetMaxSize', width, height);
export const WindowHide = () => windowCall('WindowHide');
export const WindowToggleMaximise = () => windowCall('WindowToggleMaximise');
export const WindowMinimise = () => windowCall('WindowMinimise');
export const WindowSetDarkTheme = () => windowCall('WindowSetDarkTheme');
export const WindowSetLightTheme = () => windowCall('WindowSetLightTheme');
export const WindowSetBackgroundColour = (r: number, g: number, b: number, a: number) =>
    windowCall('WindowSetBackgroundColour', r, g, b, a);

export async function WindowIsMaximised(): Promise<boolean> {
    return (await windowCall<boolean>('WindowIsMaximised')) === true;
}

/** Opens an address in the user's browser; rejects with the shell's text when that fails. */
export const BrowserOpenURL = (url: string) => call<null>('runtime.BrowserOpenURL', url);
/** Writes text to the clipboard; rejects with the shell's text when that fails. */
export const ClipboardSetText = (text: string) => call<null>('runtime.ClipboardSetText', text);
