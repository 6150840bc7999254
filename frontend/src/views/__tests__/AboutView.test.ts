import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import AboutView from '@/views/AboutView.vue';
import { setLanguage } from '@/i18n';
import { connection } from '@/stores/connection';
import { layout } from '@/stores/layout';
import { subscribeUpdates, update } from '@/stores/update';
import { installFakeBackend, settle, signedInSession, signedOutSession, WAIT, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithPlugins, tearDownView, toasts } from '@/testing/mountApp';

const INVITE = 'https://www.korvex.net/register?invite=K7Q2';
const release = (version: string) => ({
    update_available: true,
    latest_version: version,
    current_version: '2.9.1',
    notice: '',
    notice_updated_at: 0,
    download_url: '',
    download_page_url: '/download',
    platform: 'linux',
});

let backend: FakeBackend;

async function open(): Promise<VueWrapper> {
    const w = mountWithPlugins(AboutView, { attachTo: document.body });
    await settle();
    return w;
}

const has = (w: VueWrapper, name: string) => w.find(`[data-test="${name}"]`).exists();

async function checkNow(w: VueWrapper): Promise<void> {
    await w.find('[data-test="about-check-update"]').trigger('click');
    await settle();
}

beforeEach(() => {
    setLanguage('en');
    layout.value = 'standard';
    connection.offline = false;
    update.payload = null;
    update.visible = false;
    subscribeUpdates();
    backend = installFakeBackend({
        'app.App.GetVersion': () => '2.9.1',
        'auth.Service.GetSession': () => signedInSession(),
        'auth.Service.GetInviteLink': () => ({ success: true, invite_link: INVITE, invite_code: 'K7Q2' }),
        'auth.Service.OpenSiteInBrowser': () => ({ success: true, message: '' }),
        'updatecheck.Service.CheckUpdateNow': () => null,
        'runtime.ClipboardSetText': () => null,
    });
});

afterEach(tearDownView);

describe('AboutView', () => {
    it('shows the product, the version, the catalogue texts and the invitation link', async () => {
        setLanguage('zh-CN');
        const w = await open();
        expect(w.find('[data-test="about-product"]').text()).toBe('Korvex Desktop');
        await vi.waitFor(() => expect(w.find('[data-test="about-version"]').text()).toBe('2.9.1'), WAIT);
        expect(w.find('[data-test="about-description"]').text()).toBe('Korvex 桌面客户端 — 高效上传与外链复制工具');
        const features = w.findAll('[data-test="about-feature"]').map((li) => li.text());
        expect(features).toHaveLength(5);
        expect(features[0]).toBe('全球 CDN 加速，外链访问稳定快速');
        expect((w.find('input[data-test="about-invite-link"]').element as HTMLInputElement).value).toBe(INVITE);
        expect(has(w, 'about-invite-refresh')).toBe(true);
        expect(w.find('.el-descriptions__label').text()).toBe('产品');
    });

    it('asks a signed-out user to sign in, without loading a link', async () => {
        backend.handlers['auth.Service.GetSession'] = () => signedOutSession;
        const w = await open();
        expect(w.find('[data-test="about-invite-login-required"]').text()).toBe('Sign in to get your personal invite link');
        expect(has(w, 'about-invite-refresh')).toBe(false);
        expect(has(w, 'about-invite-open')).toBe(true);
        expect(backend.called('auth.Service.GetInviteLink')).toEqual([]);

        backend.handlers['auth.Service.GetSession'] = () => {
            throw new Error('bridge down');
        };
        const again = await open();
        expect(has(again, 'about-invite-login-required')).toBe(true);
    });

    it.each([
        [{ success: false, message: '邀请功能维护中' }, '邀请功能维护中'],
        [{ success: false, message: '' }, 'Failed to load invite link'],
        [{ success: true }, 'Failed to load invite link'],
        ['throws', 'Failed to load invite link'],
    ])('shows why the link is missing (%j), and loads it again on Refresh', async (answer, shown) => {
        backend.handlers['auth.Service.GetInviteLink'] = () => {
            if (answer === 'throws') throw new Error('dial tcp: connection refused');
            return answer;
        };
        const w = await open();
        expect(w.find('[data-test="about-invite-error"]').text()).toBe(shown);
        expect(has(w, 'about-invite-link')).toBe(false);
        backend.handlers['auth.Service.GetInviteLink'] = () => ({ success: true, invite_link: INVITE });
        await w.find('[data-test="about-invite-refresh"]').trigger('click');
        await settle();
        expect(has(w, 'about-invite-error')).toBe(false);
        expect(backend.called('auth.Service.GetInviteLink')).toHaveLength(2);
    });

    it('copies the link and opens the invitation page with the session handed over', async () => {
        const w = await open();
        await w.find('[data-test="about-invite-copy"]').trigger('click');
        await settle();
        expect(backend.called('runtime.ClipboardSetText')).toEqual([[INVITE]]);
        expect(toasts('success')).toContain('Copied');

        backend.handlers['runtime.ClipboardSetText'] = () => {
            throw new Error('clipboard busy');
        };
        await w.find('[data-test="about-invite-copy"]').trigger('click');
        await vi.waitFor(() => expect(toasts('error')).toContain('Copy failed'), WAIT);

        await w.find('[data-test="about-invite-open"]').trigger('click');
        await settle();
        expect(backend.called('auth.Service.OpenSiteInBrowser')).toEqual([['/dashboard?item=invite']]);
        expect(toasts('success')).toContain('Opened in browser with current account');

        backend.handlers['auth.Service.OpenSiteInBrowser'] = () => ({ success: false, message: 'url host not allowed' });
        await w.find('[data-test="about-invite-open"]').trigger('click');
        await vi.waitFor(() => expect(toasts('error')).toContain('url host not allowed'), WAIT);
    });

    it('announces a newer release that arrives with the check, spinning meanwhile', async () => {
        backend.handlers['updatecheck.Service.CheckUpdateNow'] = () => {
            backend.emit('update:available', release('3.0.0'));
            return null;
        };
        const w = await open();
        await checkNow(w);
        expect(w.find('[data-test="about-check-update"]').classes()).toContain('is-loading');
        await vi.waitFor(() => expect(toasts('success')).toContain('Update available v3.0.0'), WAIT);
        expect(w.find('[data-test="about-check-update"]').classes()).not.toContain('is-loading');
        expect(update.visible).toBe(true);
        expect(toasts('info')).toEqual([]);
    });

    it('reads as up to date when nothing newer, or only the snoozed notice already shown, is there', async () => {
        const w = await open();
        await checkNow(w);
        await vi.waitFor(() => expect(toasts('info')).toContain('You are up to date'), WAIT);

        // A release the user snoozed or dismissed sends no event: the payload already held stays.
        update.payload = release('3.0.0');
        await checkNow(w);
        await vi.waitFor(() => expect(toasts('info')).toHaveLength(2), WAIT);
        expect(toasts('success')).toEqual([]);
        expect(toasts('warning')).toEqual([]);
    });

    it.each([
        ['dial tcp 127.0.0.1:443: connection refused', 'Update check failed (site not configured or unreachable)'],
        ['site url empty', 'Update check failed (site not configured or unreachable)'],
        ['api error 503: maintenance', 'api error 503: maintenance'],
        ['invalid json: <html>', 'invalid json: <html>'],
    ])('says the check failed when the site could not be asked (%s), not that all is up to date', async (failure, shown) => {
        backend.handlers['updatecheck.Service.CheckUpdateNow'] = () => {
            throw new Error(failure);
        };
        const w = await open();
        await checkNow(w);
        await vi.waitFor(() => expect(toasts('warning')).toContain(shown), WAIT);
        expect(toasts('info')).toEqual([]);
        expect(w.find('[data-test="about-check-update"]').classes()).not.toContain('is-loading');
    });

    it('lays the fields out one above the other in the compact rendering', async () => {
        layout.value = 'compact';
        const w = await open();
        expect(w.find('.el-descriptions__label').classes()).toContain('is-vertical-label');
        expect(w.find('[data-test="about-view"]').classes()).toContain('about--compact');
    });
});
