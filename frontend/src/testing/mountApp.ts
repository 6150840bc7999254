// Mounts a component the way the shell does: router, message catalogue and Element Plus.
import { mount, type ComponentMountingOptions } from '@vue/test-utils';
import { vi } from 'vitest';
import { defineComponent, type Component } from 'vue';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import { ElMessage } from 'element-plus';
import { i18n } from '@/i18n';
import { installElement } from '@/plugins/element';
import { removeFakeBackend } from './fakeBackend';

const Stub = defineComponent({ render: () => null });
// The plugins of the shell apart from the router.
const shellPlugins = [i18n, { install: installElement }];

// How to unmount each component still mounted, for tearDownView.
const live = new Set<() => void>();

function tracked<W extends { unmount(): void }>(wrapper: W): W {
    const unmount = wrapper.unmount.bind(wrapper);
    const once = () => {
        if (live.delete(once)) unmount();
    };
    live.add(once);
    wrapper.unmount = once;
    return wrapper;
}

/** After each test: unmounts what it mounted, closes the toasts, detaches the fake backend, real timers again. */
export function tearDownView(): void {
    for (const unmount of [...live]) unmount();
    closeToasts();
    removeFakeBackend();
    vi.useRealTimers();
}

/** Mounts a component with the message catalogue and Element Plus, without a router. */
export function mountWithPlugins<C extends Component>(component: C, options: ComponentMountingOptions<C> = {}) {
    return tracked(mount(component, { ...options, global: { plugins: shellPlugins } }));
}

export async function mountWithShell(component: Component, at: string, extraRoutes: RouteRecordRaw[] = []) {
    const router = createRouter({
        history: createMemoryHistory(),
        routes: [
            { path: '/login', component },
            { path: '/upload', component: Stub },
            { path: '/files', component: Stub },
            ...extraRoutes,
        ],
    });
    await router.push(at);
    await router.isReady();
    const wrapper = tracked(
        mount(component, {
            attachTo: document.body,
            global: { plugins: [router, ...shellPlugins] },
        }),
    );
    return { wrapper, router };
}

/** The texts of the toasts currently shown, by type. */
export function toasts(type: 'error' | 'success' | 'warning' | 'info'): string[] {
    return Array.from(document.querySelectorAll(`.el-message--${type} .el-message__content`)).map((e) => e.textContent?.trim() ?? '');
}

export function closeToasts(): void {
    ElMessage.closeAll();
    document.querySelectorAll('.el-message').forEach((e) => e.remove());
}
