// The statistics service (stats.Service).
import { call } from './index';
import type { OpenPageResult, TrafficDailyMap, TrafficMonthMap, UploadDownloadMap, VisitOverviewMap } from './types';

const ns = 'stats.Service.';

export const GetTrafficMonth = () => call<TrafficMonthMap>(ns + 'GetTrafficMonth');
/** 7 or 30 days; the backend answers any other count with the figures for 7. */
export const GetTrafficDaily = (days: number) => call<TrafficDailyMap>(ns + 'GetTrafficDaily', days);
export const GetUploadDownload = () => call<UploadDownloadMap>(ns + 'GetUploadDownload');
/** Resolves with {locked: true} when the site refuses visit statistics to this account. */
export const GetVisitOverview = (days: number) => call<VisitOverviewMap>(ns + 'GetVisitOverview', days);
export const OpenTrafficLogs = () => call<OpenPageResult>(ns + 'OpenTrafficLogs');
export const OpenLinkStats = () => call<OpenPageResult>(ns + 'OpenLinkStats');
