// The latest "update:available" payload and the notice's three choices.
import { reactive } from 'vue';
import { on } from '@/bridge';
import * as updatecheck from '@/bridge/updatecheck';
import type { UpdateRecord } from '@/bridge/types';

export const update = reactive({ payload: null as UpdateRecord | null, visible: false });

export function receiveUpdate(data: unknown): void {
    if (!data || typeof data !== 'object') return;
    update.payload = data as UpdateRecord;
    update.visible = update.payload.update_available === true;
}

let subscribed = false;

export function subscribeUpdates(): void {
    if (subscribed) return;
    subscribed = true;
    on('update:available', receiveUpdate);
}

const latest = () => update.payload?.latest_version ?? '';

export async function snoozeUpdate(): Promise<void> {
    const version = latest();
    update.visible = false;
    await updatecheck.SnoozeUpdate(version).catch(() => undefined);
}

export async function dismissUpdate(): Promise<void> {
    const version = latest();
    update.payload = null;
    update.visible = false;
    await updatecheck.DismissUpdateForSession(version).catch(() => undefined);
}

export async function upgradeNow(): Promise<void> {
    const p = update.payload;
    await updatecheck.OpenUpgradeURL(p?.download_url ?? '', p?.download_page_url || '/').catch(() => undefined);
    await dismissUpdate();
}
