// Colour theme: the user's preference, the theme it resolves to, and applying it to page and window.
import { reactive } from 'vue';
import { hasBridge, on } from '@/bridge';
import * as runtime from '@/bridge/runtime';
import * as settings from '@/bridge/settings';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const STORAGE_KEY = 'kvx-ui-theme';

export const theme = reactive({ preference: 'light' as ThemePreference, resolved: 'light' as ResolvedTheme });

export function normalizeTheme(value: string | null | undefined): ThemePreference {
    const text = (value ?? '').trim().toLowerCase();
    if (text === 'system' || text === 'auto' || text === 'follow') return 'system';
    if (text === 'dark' || text === 'night' || text === 'b') return 'dark';
    return 'light';
}

export function resolveTheme(preference: ThemePreference, systemDark: boolean): ResolvedTheme {
    if (preference === 'system') return systemDark ? 'dark' : 'light';
    return preference;
}

const PALETTE = {
    dark: { background: '#0f172a', text: '#f8fafc', rgba: [15, 23, 42, 255] },
    light: { background: '#f8fafc', text: '#0f172a', rgba: [248, 250, 252, 255] },
} as const;

function systemQuery(): MediaQueryList | null {
    return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
}

export function applyResolvedTheme(resolved: ResolvedTheme): void {
    theme.resolved = resolved;
    const root = document.documentElement;
    root.setAttribute('data-theme', resolved);
    root.classList.toggle('dark', resolved === 'dark');
    const colours = PALETTE[resolved];
    document.body.style.background = colours.background;
    document.body.style.color = colours.text;
    const [r, g, b, a] = colours.rgba;
    void runtime.WindowSetBackgroundColour(r, g, b, a);
    void (resolved === 'dark' ? runtime.WindowSetDarkTheme() : runtime.WindowSetLightTheme());
}

let followingSystem = false;

function followSystem(): void {
    if (followingSystem) return;
    const query = systemQuery();
    if (!query) return;
    followingSystem = true;
    query.addEventListener('change', (e) => {
        if (theme.preference === 'system') applyResolvedTheme(e.matches ? 'dark' : 'light');
    });
}

function storePreference(preference: ThemePreference): void {
    try {
        window.localStorage.setItem(STORAGE_KEY, preference);
    } catch {
        // Private storage can be unavailable; the backend settings still hold the preference.
    }
}

/** Applies a preference as if the user had chosen it here. */
export function chooseTheme(value: string | null | undefined): ResolvedTheme {
    const preference = normalizeTheme(value);
    theme.preference = preference;
    storePreference(preference);
    document.documentElement.setAttribute('data-ui-theme', preference);
    followSystem();
    const resolved = resolveTheme(preference, systemQuery()?.matches === true);
    applyResolvedTheme(resolved);
    return resolved;
}

export function storedThemePreference(): string {
    try {
        return window.localStorage.getItem(STORAGE_KEY) ?? 'light';
    } catch {
        return 'light';
    }
}

/** Waits until a backend is attached, polling every 40 ms for at most `limitMs`. */
export async function waitForBridge(limitMs = 8000, stepMs = 40): Promise<boolean> {
    const deadline = Date.now() + limitMs;
    while (!hasBridge()) {
        if (Date.now() >= deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, stepMs));
    }
    return true;
}

let subscribed = false;

/** The theme part of start-up: adopt the backend's saved preference, then follow its changes. */
export async function startTheme(): Promise<void> {
    if (await waitForBridge()) {
        try {
            const saved = await settings.GetSettings();
            if ((saved?.ui_theme ?? '').trim() !== '') chooseTheme(saved.ui_theme);
        } catch {
            // Keep the locally stored preference.
        }
    }
    if (!subscribed) {
        subscribed = true;
        on('ui:theme_changed', (data) => chooseTheme(typeof data === 'string' ? data : ''));
    }
}
