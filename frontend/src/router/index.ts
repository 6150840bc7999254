import { createRouter, createWebHashHistory, type RouteRecordRaw, type Router } from 'vue-router';
import { connection, flashBanner } from '@/stores/connection';
import { gate } from '@/stores/gate';
import { signInGuard } from './guard';

export interface NavEntry {
    path: string;
    label: string;
}

/** Navigation entries, in the order of the sidebar and the bottom bar. */
export const NAV_ENTRIES: readonly NavEntry[] = [
    { path: '/upload', label: 'nav.upload' },
    { path: '/html-import', label: 'nav.htmlImport' },
    { path: '/files', label: 'nav.files' },
    { path: '/ecommerce', label: 'nav.ecommerce' },
    { path: '/stats', label: 'nav.stats' },
    { path: '/settings', label: 'nav.settings' },
    { path: '/about', label: 'nav.about' },
];

export const routes: RouteRecordRaw[] = [
    { path: '/login', name: 'Login', component: () => import('@/views/LoginView.vue') },
    { path: '/', redirect: '/upload' },
    { path: '/upload', name: 'Upload', component: () => import('@/views/UploadView.vue') },
    { path: '/html-import', name: 'HtmlImport', component: () => import('@/views/HtmlImportView.vue') },
    { path: '/files', name: 'Files', component: () => import('@/views/FilesView.vue') },
    { path: '/ecommerce', name: 'Ecommerce', component: () => import('@/views/EcommerceView.vue') },
    { path: '/stats', name: 'Stats', component: () => import('@/views/StatsView.vue') },
    { path: '/settings', name: 'Settings', component: () => import('@/views/SettingsView.vue') },
    { path: '/about', name: 'About', component: () => import('@/views/AboutView.vue') },
    { path: '/:rest(.*)*', redirect: '/upload' },
];

export function makeRouter(): Router {
    const router = createRouter({ history: createWebHashHistory(), routes });
    router.beforeEach(signInGuard);
    router.afterEach((to, from) => {
        gate.path = to.path;
        // Moving around while offline replays the banner's highlight so it is not overlooked.
        const hadRoute = from.matched.length > 0;
        if (connection.offline && to.path !== '/login' && hadRoute && to.path !== from.path) flashBanner();
    });
    return router;
}
