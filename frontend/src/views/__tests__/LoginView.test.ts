import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import LoginView from '@/views/LoginView.vue';
import { setLanguage } from '@/i18n';
import { isVerified, resetSession, session, setVerified } from '@/stores/session';
import { installFakeBackend, settle, signedInSession, signedOutSession, type FakeBackend } from '@/testing/fakeBackend';
import { closeToasts, mountWithShell, tearDownView, toasts } from '@/testing/mountApp';

let backend: FakeBackend;
let signedIn = false;
let captchaCount = 0;

function standardBackend(): FakeBackend {
    signedIn = false;
    captchaCount = 0;
    return installFakeBackend({
        'auth.Service.SetSiteURL': () => null,
        'auth.Service.GetSession': () => (signedIn ? signedInSession('merchant42') : signedOutSession),
        'auth.Service.GetStorage': () => ({ used: 1024, limit: 2048, used_str: '1 KB', limit_str: '2 KB', usage_percent: 50 }),
        'auth.Service.FetchCaptcha': () => {
            captchaCount++;
            return { success: true, enabled: true, image: `data:image/png;base64,AAA${captchaCount}`, key: `key-${captchaCount}`, captcha_id: `key-${captchaCount}` };
        },
        'auth.Service.Login': () => {
            signedIn = true;
            return { success: true, message: '登录成功', username: 'merchant42' };
        },
        'auth.Service.SendEmailCode': () => ({ success: true, message: '验证码已发送' }),
        'auth.Service.LoginByCode': () => {
            signedIn = true;
            return { success: true, message: '登录成功', username: 'merchant42' };
        },
        'auth.Service.OpenRegisterPage': () => null,
    });
}

async function open(at = '/login') {
    const mounted = await mountWithShell(LoginView, at);
    await settle();
    return mounted;
}

async function fillPassword(w: VueWrapper, user: string, password: string, answer: string) {
    await w.find('input[data-test="username"]').setValue(user);
    await w.find('input[data-test="password"]').setValue(password);
    await w.find('input[data-test="captcha-answer"]').setValue(answer);
}

async function submit(w: VueWrapper, form: 'password-form' | 'email-form') {
    await w.find(`[data-test="${form}"]`).trigger('submit');
    await settle();
}

async function showEmailTab(w: VueWrapper) {
    await w.findAll('.el-tabs__item')[1].trigger('click');
    await settle();
}

beforeEach(() => {
    setLanguage('zh-CN');
    resetSession();
    setVerified(false);
    backend = standardBackend();
});

afterEach(tearDownView);

describe('LoginView', () => {
    it('sets the site address before anything else and loads a captcha on opening', async () => {
        const { wrapper: w } = await open();
        expect(backend.calls[0].method).toBe('auth.Service.SetSiteURL');
        expect(w.find('[data-test="captcha-image"]').attributes('src')).toBe('data:image/png;base64,AAA1');
        expect((w.find('input[data-test="username"]').element as HTMLInputElement).value).toBe('');
    });

    it('fills in the user name of a signed-in user who returns to the page', async () => {
        signedIn = true;
        const { wrapper: w } = await open();
        expect((w.find('input[data-test="username"]').element as HTMLInputElement).value).toBe('merchant42');
    });

    it('signs in with the password and the captcha, then goes to the requested route', async () => {
        const { wrapper: w, router } = await open('/login?next=/files');
        await fillPassword(w, '  merchant42 ', 'p@ss word', ' ab12 ');
        await submit(w, 'password-form');
        expect(backend.called('auth.Service.Login')).toEqual([['merchant42', 'p@ss word', true, 'ab12', 'key-1']]);
        expect(router.currentRoute.value.fullPath).toBe('/files');
        expect(session).toMatchObject({ logged_in: true, username: 'merchant42', storage_total: 2048 });
        expect(toasts('success')).toContain('登录成功');
    });

    it('goes to the upload page when no route was requested', async () => {
        const { wrapper: w, router } = await open();
        await fillPassword(w, 'merchant42', 'pw', 'ab12');
        await submit(w, 'password-form');
        expect(router.currentRoute.value.path).toBe('/upload');
    });

    it('asks for the missing fields without calling the site', async () => {
        const { wrapper: w } = await open();
        await submit(w, 'password-form');
        expect(toasts('error')).toContain('请输入用户名和密码');
        closeToasts();
        await fillPassword(w, 'merchant42', 'pw', '   ');
        await submit(w, 'password-form');
        expect(toasts('error')).toContain('请先填写图形验证码');
        expect(backend.called('auth.Service.Login')).toEqual([]);
    });

    it.each([
        ['Incorrect username or password.', 'zh-CN', '账号或密码错误'],
        ['Incorrect username or password.', 'en', 'Incorrect username or password'],
        ['账号或密码错误', 'en', 'Incorrect username or password'],
        ['Error: not logged in', 'en', 'Session expired. Please sign in again'],
        ['Error:   unauthorized. ', 'zh-CN', '会话已失效，请重新登录'],
        ['账号已被冻结。', 'zh-CN', '账号已被冻结'],
        ['', 'en', 'Sign-in failed'],
    ])('shows the refusal %j in %s as %j and brings a new captcha', async (message, locale, shown) => {
        setLanguage(locale);
        backend.handlers['auth.Service.Login'] = () => ({ success: false, message });
        setVerified(true);
        const { wrapper: w, router } = await open();
        await fillPassword(w, 'merchant42', 'wrong', 'ab12');
        await submit(w, 'password-form');
        expect(toasts('error')).toContain(shown);
        expect(router.currentRoute.value.path).toBe('/login');
        expect(isVerified()).toBe(false);
        expect(captchaCount).toBe(2);
        expect(w.find('[data-test="captcha-image"]').attributes('src')).toBe('data:image/png;base64,AAA2');
        expect((w.find('input[data-test="captcha-answer"]').element as HTMLInputElement).value).toBe('');
    });

    it('treats a sign-in that leaves the session signed out as a failure', async () => {
        backend.handlers['auth.Service.Login'] = () => ({ success: true, message: '' });
        const { wrapper: w, router } = await open();
        await fillPassword(w, 'merchant42', 'pw', 'ab12');
        await submit(w, 'password-form');
        expect(router.currentRoute.value.path).toBe('/login');
        expect(toasts('error')).toContain('请输入用户名和密码');
        expect(captchaCount).toBe(2);
    });

    it('shows why the captcha could not be loaded', async () => {
        backend.handlers['auth.Service.FetchCaptcha'] = () => ({ success: false, message: 'dial tcp 127.0.0.1:9: connect: connection refused' });
        const { wrapper: w } = await open();
        expect(w.find('[data-test="captcha-image"]').exists()).toBe(false);
        expect(toasts('error')).toContain('dial tcp 127.0.0.1:9: connect: connection refused');
    });

    it('asks for the captcha and loads a fresh one when sending a code without an answer', async () => {
        const { wrapper: w } = await open();
        await showEmailTab(w);
        await w.find('input[data-test="email"]').setValue('ann@example.com');
        await w.find('[data-test="send-code"]').trigger('click');
        await settle();
        expect(backend.called('auth.Service.SendEmailCode')).toEqual([]);
        expect(captchaCount).toBe(2);
        expect(toasts('error')).toContain('请先填写图形验证码');
    });

    it('sends the code and keeps the button disabled for sixty seconds, counting down', async () => {
        setLanguage('en');
        const { wrapper: w } = await open();
        await showEmailTab(w);
        await w.find('input[data-test="email"]').setValue(' ann@example.com ');
        await w.find('input[data-test="email-captcha-answer"]').setValue('xy9');
        vi.useFakeTimers();
        await w.find('[data-test="send-code"]').trigger('click');
        await vi.advanceTimersByTimeAsync(0);
        expect(backend.called('auth.Service.SendEmailCode')).toEqual([['ann@example.com', 'xy9', 'key-1']]);
        const button = () => w.find('[data-test="send-code"]');
        expect(button().text()).toBe('Resend in 60s');
        expect(button().attributes('disabled')).toBeDefined();
        await vi.advanceTimersByTimeAsync(59000);
        expect(button().text()).toBe('Resend in 1s');
        await vi.advanceTimersByTimeAsync(1000);
        expect(button().text()).toBe('Send code');
        expect(button().attributes('disabled')).toBeUndefined();
    });

    it('signs in with the mailed code and keeps the captcha after a wrong code', async () => {
        backend.handlers['auth.Service.LoginByCode'] = (_email: string, code: string) => {
            if (code !== '246810') return { success: false, message: 'Verification code incorrect or expired' };
            signedIn = true;
            return { success: true, message: '登录成功' };
        };
        const { wrapper: w, router } = await open('/login?next=/files');
        await showEmailTab(w);
        await w.find('input[data-test="email"]').setValue('ann@example.com');
        await w.find('input[data-test="email-code"]').setValue('111111');
        await submit(w, 'email-form');
        expect(toasts('error')).toContain('验证码错误或已过期');
        expect(captchaCount).toBe(1);

        await w.find('input[data-test="email-code"]').setValue(' 246810 ');
        await submit(w, 'email-form');
        expect(backend.called('auth.Service.LoginByCode').at(-1)).toEqual(['ann@example.com', '246810', true]);
        expect(router.currentRoute.value.fullPath).toBe('/files');
    });

    it('opens the registration page and ignores its failure', async () => {
        backend.handlers['auth.Service.OpenRegisterPage'] = () => {
            throw new Error('no browser');
        };
        const { wrapper: w } = await open();
        await w.find('.login__register').trigger('click');
        await settle();
        expect(backend.called('auth.Service.OpenRegisterPage')).toHaveLength(1);
        expect(toasts('error')).toEqual([]);
    });
});
