// The update-check service (updatecheck.Service).
import { call } from './index';

const ns = 'updatecheck.Service.';

export const CheckUpdateNow = () => call<null>(ns + 'CheckUpdateNow');
export const SnoozeUpdate = (version: string) => call<null>(ns + 'SnoozeUpdate', version);
export const DismissUpdateForSession = (version: string) => call<null>(ns + 'DismissUpdateForSession', version);
export const OpenUpgradeURL = (url: string, fallback: string) => call<null>(ns + 'OpenUpgradeURL', url, fallback);
