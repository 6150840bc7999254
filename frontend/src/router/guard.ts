// The sign-in guard: signed-out users go to the sign-in page, and a signed-in session is confirmed
// with the site once per run and after every return from the sign-in page.
import { START_LOCATION, type RouteLocationNormalized, type RouteLocationRaw } from 'vue-router';
import * as auth from '@/bridge/auth';
import { isVerified, resetSession, setVerified } from '@/stores/session';

export const PUBLIC_PATHS: ReadonlySet<string> = new Set(['/login', '/about']);

function toLogin(to: RouteLocationNormalized): RouteLocationRaw {
    return { path: '/login', query: { next: to.fullPath } };
}

async function forceSignOut(to: RouteLocationNormalized): Promise<RouteLocationRaw> {
    setVerified(false);
    resetSession();
    await auth.Logout().catch(() => undefined);
    return toLogin(to);
}

export async function signInGuard(
    to: RouteLocationNormalized,
    from: RouteLocationNormalized,
): Promise<true | RouteLocationRaw> {
    if (PUBLIC_PATHS.has(to.path)) return true;
    try {
        const info = await auth.GetSession();
        if (!info?.logged_in) {
            setVerified(false);
            resetSession();
            return toLogin(to);
        }
        const firstNavigation = from === START_LOCATION || from.matched.length === 0;
        if (!isVerified() || from.path === '/login' || firstNavigation) {
            const ping = await auth.Ping();
            if (!ping?.ok) return forceSignOut(to);
            const me = await auth.RefreshMe();
            if (!me?.success) return forceSignOut(to);
            setVerified(true);
        }
        return true;
    } catch {
        return forceSignOut(to);
    }
}
