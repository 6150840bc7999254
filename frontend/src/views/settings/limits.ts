// The site's upload limits as the settings page uses them: the concurrency cap and the VIP label of
// the hint beside the concurrency field.

export const MAX_CAP = 8;

export interface UploadLimits {
    /** Whether the site answered; until then (and after a failure) the cap is only the fallback. */
    known: boolean;
    cap: number;
    vip: boolean;
    level: number;
}

export function unknownLimits(): UploadLimits {
    return { known: false, cap: 1, vip: false, level: 0 };
}

function whole(value: unknown): number {
    const n = Math.trunc(Number(value));
    return Number.isFinite(n) ? n : 0;
}

/** The limits for the upload service's answer: a cap of 1 to 8 (1 when missing or 0). */
export function readLimits(raw: unknown): UploadLimits {
    const r = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
    const cap = whole(r.max_concurrent_files) || 1;
    return {
        known: true,
        cap: Math.min(MAX_CAP, Math.max(1, cap)),
        vip: r.is_vip === true,
        level: Math.max(0, whole(r.vip_level)),
    };
}

/**
 * The highest concurrency the field accepts. While the site's cap is not known the field must not
 * pull the stored value down to the fallback cap of 1, or a save would store 1 in its place.
 */
export function concurrencyMax(limits: UploadLimits, loaded: number): number {
    return limits.known ? limits.cap : Math.max(limits.cap, loaded);
}

/** The VIP label of the hint; `free` is the catalogue's word for an account without VIP. */
export function vipLabel(limits: UploadLimits, free: string): string {
    if (!limits.vip) return free;
    return limits.level > 0 ? `VIP${limits.level}` : 'VIP';
}
