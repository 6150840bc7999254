// The message catalogue: one JSON file per locale and group, merged into one tree per locale.

export type MessageTree = { [key: string]: unknown };

function isTree(value: unknown): value is MessageTree {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Merges `source` into `target` member by member; later files win on leaves. */
export function mergeTree(target: MessageTree, source: MessageTree): MessageTree {
    for (const [key, value] of Object.entries(source)) {
        const existing = target[key];
        target[key] = isTree(existing) && isTree(value) ? mergeTree(existing, value) : value;
    }
    return target;
}

/**
 * Builds the per-locale trees from files keyed by their path ".../<locale>/<group>.json",
 * taking the files in name order.
 */
export function buildCatalogue(files: Record<string, unknown>): Record<string, MessageTree> {
    const result: Record<string, MessageTree> = {};
    for (const path of Object.keys(files).sort()) {
        const match = /([^/]+)\/[^/]+\.json$/.exec(path);
        const content = files[path];
        if (!match || !isTree(content)) continue;
        const locale = match[1];
        result[locale] = mergeTree(result[locale] ?? {}, content);
    }
    return result;
}
