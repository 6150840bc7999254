// Site refusals that the sign-in page replaces with its own catalogue messages.

const SITE_TEXTS: ReadonlyArray<[string[], string]> = [
    [['Incorrect username or password', '账号或密码错误'], 'login.errors.badCredentials'],
    [['Too many sign-in attempts. Please try again later', '登录尝试过于频繁，请稍后再试'], 'login.errors.throttle'],
    [['Please complete human verification first', '请先完成人机验证'], 'login.errors.gateRequired'],
    [['Sign-in failed. Please try again later', '登录失败，请稍后再试'], 'login.errors.loginFailedRetry'],
    [['Invalid request parameters', '无效的请求参数'], 'login.errors.requestInvalid'],
    [['Enter username or email', '请填写用户名或邮箱'], 'login.errors.accountRequired'],
    [['Enter password', '请填写密码'], 'login.errors.passwordRequired'],
    [['Sign-in method not supported', '不支持的登录方式'], 'login.errors.methodUnsupported'],
    [['Password sign-in is disabled', '密码登录已关闭'], 'login.errors.passwordDisabled'],
    [['Verification code incorrect or expired', '验证码错误或已过期'], 'login.errors.codeInvalid'],
    [['unauthorized', 'not logged in'], 'login.errors.sessionExpired'],
];

const KEY_OF = new Map<string, string>(SITE_TEXTS.flatMap(([texts, key]) => texts.map((t) => [t, key] as const)));

function trimStops(text: string): string {
    return text.trim().replace(/[.。]+$/u, '').trim();
}

/** The failure text as shown: trimmed, without trailing full stops and without an "Error:" prefix. */
export function normalizeLoginError(raw: unknown): string {
    const source = raw instanceof Error ? raw.message : typeof raw === 'string' ? raw : '';
    let text = trimStops(source);
    if (text.startsWith('Error:')) text = trimStops(text.slice('Error:'.length));
    return text;
}

/** A catalogue key for the failure, or the text itself when the site's wording is not one we translate. */
export function loginErrorMessage(raw: unknown): { key: string } | { text: string } {
    const text = normalizeLoginError(raw);
    if (text === '') return { key: 'login.errors.failed' };
    const key = KEY_OF.get(text);
    return key ? { key } : { text };
}
