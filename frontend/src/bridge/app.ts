// The application object (app.App).
import { call } from './index';

const ns = 'app.App.';

export const GetVersion = () => call<string>(ns + 'GetVersion');
export const GetAppTitle = () => call<string>(ns + 'GetAppTitle');
export const ShowMainWindow = () => call<null>(ns + 'ShowMainWindow');
export const HideToTray = () => call<null>(ns + 'HideToTray');
export const CloseWindow = () => call<null>(ns + 'CloseWindow');
export const QuitApp = () => call<null>(ns + 'QuitApp');
export const ShouldHideOnClose = () => call<boolean>(ns + 'ShouldHideOnClose');
export const IsForceQuit = () => call<boolean>(ns + 'IsForceQuit');
export const EnterGateWindow = () => call<null>(ns + 'EnterGateWindow');
export const EnterWorkbenchWindow = () => call<null>(ns + 'EnterWorkbenchWindow');
