// The account service (auth.Service).
import { call } from './index';
import type {
    CaptchaResult,
    HomepagePreviewResult,
    InviteLinkResult,
    LoginResult,
    NotificationCount,
    PingResult,
    SessionInfo,
    SiteProfile,
    StorageInfo,
} from './types';

const ns = 'auth.Service.';

export const GetSession = () => call<SessionInfo>(ns + 'GetSession');
export const ListProfiles = () => call<SiteProfile[] | null>(ns + 'ListProfiles');
export const AddProfile = (name: string, baseURL: string) => call<SiteProfile>(ns + 'AddProfile', name, baseURL);
export const RemoveProfile = (id: string) => call<LoginResult>(ns + 'RemoveProfile', id);
export const SwitchProfile = (id: string) => call<LoginResult>(ns + 'SwitchProfile', id);
export const SetSiteURL = (address: string) => call<null>(ns + 'SetSiteURL', address);
export const FetchCaptcha = () => call<CaptchaResult>(ns + 'FetchCaptcha');
export const Login = (username: string, password: string, remember: boolean, answer: string, key: string) =>
    call<LoginResult>(ns + 'Login', username, password, remember, answer, key);
export const SendEmailCode = (email: string, answer: string, key: string) =>
    call<LoginResult>(ns + 'SendEmailCode', email, answer, key);
export const LoginByCode = (email: string, code: string, remember: boolean) =>
    call<LoginResult>(ns + 'LoginByCode', email, code, remember);
export const Logout = () => call<LoginResult>(ns + 'Logout');
export const RefreshMe = () => call<LoginResult>(ns + 'RefreshMe');
export const GetStorage = () => call<StorageInfo>(ns + 'GetStorage');
export const OpenSiteInBrowser = (target: string) => call<LoginResult>(ns + 'OpenSiteInBrowser', target);
export const OpenCatalogHomepagePreview = () => call<HomepagePreviewResult>(ns + 'OpenCatalogHomepagePreview');
export const GetNotificationCount = () => call<NotificationCount>(ns + 'GetNotificationCount');
export const OpenRegisterPage = () => call<null>(ns + 'OpenRegisterPage');
export const GetInviteLink = () => call<InviteLinkResult>(ns + 'GetInviteLink');
export const Ping = () => call<PingResult>(ns + 'Ping');
