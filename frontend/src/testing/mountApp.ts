// Mounts a component the way the shell does: router, message catalogue and Element Plus.
import { mount, type ComponentMountingOptions } from '@vue/test-utils';
import { defineComponent, type Component } from 'vue';
import { createMemoryHistory, createRouter, type RouteRecordRaw } from 'vue-router';
import { ElMessage } from 'element-plus';
import { i18n } from '@/i18n';
import { installElement } from '@/plugins/element';

const Stub = defineComponent({ render: () => null });
// The plugins of the shell apart from the router.
const shellPlugins = [i18n, { install: installElement }];

/** Mounts a component with the message catalogue and Element Plus, without a router. */
export function mountWithPlugins<C extends Component>(component: C, options: ComponentMountingOptions<C> = {}) {
    return mount(component, { ...options, global: { plugins: shellPlugins } });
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
    const wrapper = mount(component, {
        attachTo: document.body,
        global: { plugins: [router, ...shellPlugins] },
    });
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
