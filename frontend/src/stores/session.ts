// The session store shared by all views, and the verified flag of this run.
import { reactive } from 'vue';
import * as auth from '@/bridge/auth';

function defaults() {
    return {
        logged_in: false,
        username: '',
        base_url: '',
        storage_used: 0,
        storage_total: 0,
        storage_used_str: '',
        storage_limit_str: '',
        storage_usage_percent: 0,
        vip_valid: false,
        vip_level: 0,
        vip_level_name: '',
        vip_plan_name: '',
        vip_expire_at: 0,
        vip_expire_at_str: '',
    };
}

export type SessionState = ReturnType<typeof defaults>;

export const session: SessionState = reactive(defaults());

/** Whether the session was confirmed with the site during this run. */
const flags = reactive({ verified: false, signingOut: false });

export const isVerified = () => flags.verified;
export const setVerified = (value: boolean) => void (flags.verified = value);
export const isSigningOut = () => flags.signingOut;
export const setSigningOut = (value: boolean) => void (flags.signingOut = value);

export function resetSession(): void {
    Object.assign(session, defaults());
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export async function refreshSession(): Promise<void> {
    let info;
    try {
        info = await auth.GetSession();
    } catch {
        resetSession();
        setVerified(false);
        return;
    }
    Object.assign(session, {
        logged_in: info?.logged_in === true,
        username: str(info?.username),
        base_url: str(info?.base_url),
        vip_valid: info?.vip_valid === true,
        vip_level: num(info?.vip_level),
        vip_level_name: str(info?.vip_level_name),
        vip_plan_name: str(info?.vip_plan_name),
        vip_expire_at: num(info?.vip_expire_at),
        vip_expire_at_str: str(info?.vip_expire_at_str),
    });
    if (!session.logged_in) {
        setVerified(false);
        return;
    }
    try {
        const st = await auth.GetStorage();
        Object.assign(session, {
            storage_used: num(st.used),
            storage_total: num(st.limit),
            storage_used_str: str(st.used_str),
            storage_limit_str: str(st.limit_str),
            storage_usage_percent: num(st.usage_percent),
        });
        if (st.vip_level !== undefined || st.vip_valid !== undefined) {
            session.vip_valid = st.vip_valid === true;
            session.vip_level = num(st.vip_level);
            session.vip_expire_at = num(st.vip_expire_at);
            if (str(st.vip_expire_at_str)) session.vip_expire_at_str = str(st.vip_expire_at_str);
            if (str(st.vip_level_name)) session.vip_level_name = str(st.vip_level_name);
            if (str(st.vip_plan_name)) session.vip_plan_name = str(st.vip_plan_name);
        }
    } catch {
        // Storage figures are optional: the bars show their placeholder instead.
    }
}
