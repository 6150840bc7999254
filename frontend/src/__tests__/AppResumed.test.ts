// A page loaded again after the hidden window gave its memory back ("?resumed"): its own file, since
// the flag is read once, when the shell's modules load.
import { afterEach, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { installFakeBackend, removeFakeBackend, settle, signedInSession } from '@/testing/fakeBackend';

let wrapper: VueWrapper | undefined;

afterEach(() => {
    wrapper?.unmount();
    document.body.innerHTML = '';
    removeFakeBackend();
    window.history.replaceState(null, '', '/');
});

it('continues where the user was: no splash and no gate window, the workbench at its route', async () => {
    window.history.replaceState(null, '', '/?resumed#/files');
    const backend = installFakeBackend({
        'settings.Service.GetSettings': () => ({ lang: 'zh-CN', ui_layout: 'standard', ui_theme: 'light' }),
        'app.App.GetVersion': () => '2.9.1',
        'app.App.EnterGateWindow': () => null,
        'app.App.EnterWorkbenchWindow': () => null,
        'auth.Service.GetSession': () => signedInSession('merchant42'),
        'auth.Service.GetStorage': () => ({ used: 0, limit: 1024, used_str: '', limit_str: '', usage_percent: 0 }),
        'auth.Service.Ping': () => ({ ok: true, empty_url: false }),
        'auth.Service.RefreshMe': () => ({ success: true, username: 'merchant42' }),
        'auth.Service.GetNotificationCount': () => ({ unread_messages: 0, unread_ticket_replies: 0 }),
    });
    const App = (await import('@/App.vue')).default;
    const router = (await import('@/router')).makeRouter();
    const { i18n } = await import('@/i18n');
    const { installElement } = await import('@/plugins/element');
    wrapper = mount(App, { attachTo: document.body, global: { plugins: [router, i18n, { install: installElement }] } });
    await router.push('/files');
    await settle();
    expect(wrapper.find('[data-test="splash"]').exists()).toBe(false);
    expect(wrapper.find('[data-test="workbench"]').exists()).toBe(true);
    expect(backend.called('app.App.EnterGateWindow')).toHaveLength(0);
});
