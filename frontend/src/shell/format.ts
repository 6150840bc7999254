// Display rules for user names and byte counts.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/**
 * A byte count as text: bytes below 1 KB, then KB and MB with one decimal and GB with two;
 * `digits` replaces the number of decimals for KB, MB and GB.
 */
export function formatSize(bytes: number, digits?: number): string {
    const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
    if (n < KB) return `${Math.floor(n)} B`;
    if (n < MB) return `${(n / KB).toFixed(digits ?? 1)} KB`;
    if (n < GB) return `${(n / MB).toFixed(digits ?? 1)} MB`;
    return `${(n / GB).toFixed(digits ?? 2)} GB`;
}

/** Hides most of a user name; returns "" for an empty name so the caller can show its placeholder. */
export function maskUsername(name: string | null | undefined): string {
    const chars = Array.from((name ?? '').trim());
    const n = chars.length;
    if (n === 0) return '';
    if (n === 1) return '*';
    if (n === 2) return chars[0] + '*';
    if (n <= 4) return chars[0] + '*'.repeat(n - 2) + chars[n - 1];
    return chars[0] + chars[1] + '*'.repeat(Math.min(4, n - 3)) + chars[n - 1];
}

/** The storage figures of the top bar, or null while the quota is unknown (the bar shows its placeholder). */
export function storageSummary(used: number, total: number): { used: string; total: string } | null {
    if (!total) return null;
    return { used: formatSize(used), total: formatSize(total) };
}
