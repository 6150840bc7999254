// The update-check service (updatecheck.Service).
import { call } from './index';

const ns = 'updatecheck.Service.';

/**
 * One check now. A newer release arrives as the "update:available" event; the call rejects with the
 * failure's text when the site could not be reached or answered with an error.
 */
export const CheckUpdateNow = () => call<null>(ns + 'CheckUpdateNow');
export const SnoozeUpdate = (version: string) => call<null>(ns + 'SnoozeUpdate', version);
export const DismissUpdateForSession = (version: string) => call<null>(ns + 'DismissUpdateForSession', version);
export const OpenUpgradeURL = (url: string, fallback: string) => call<null>(ns + 'OpenUpgradeURL', url, fallback);
