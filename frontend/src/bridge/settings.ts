// The settings service (settings.Service).
import { call } from './index';
import type { AboutInfo, SaveResult, SettingsDTO, SettingsSaveRecord } from './types';

const ns = 'settings.Service.';

export const Get = () => call<SettingsDTO>(ns + 'Get');
export const GetSettings = () => call<SettingsDTO>(ns + 'GetSettings');
export const Save = (record: SettingsDTO) => call<null>(ns + 'Save', record);
export const SaveSettings = (record: SettingsSaveRecord) => call<SaveResult>(ns + 'SaveSettings', record);
export const ApplyUiLayout = (layout: string) => call<SaveResult>(ns + 'ApplyUiLayout', layout);
export const ApplyUiTheme = (theme: string) => call<SaveResult>(ns + 'ApplyUiTheme', theme);
export const About = () => call<AboutInfo>(ns + 'About');
export const ClearCache = () => call<null>(ns + 'ClearCache');
