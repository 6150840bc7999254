// The backend's own user-facing texts are Chinese. For an English UI they are looked up in one table,
// backend/en.json, keyed by the exact backend text; a key may hold %d (a whole number) and %s (any
// text) where the backend puts a value, and its English text has the same placeholders in the same
// order. A %s value is looked up in turn (a note the backend appended to a sentence of its own). Texts
// the table does not know, such as the site's own messages, pass through unchanged.
import table from './backend/en.json';
import { currentLocale } from './index';

interface Pattern {
    match: RegExp;
    kinds: ('d' | 's')[];
    english: string;
    /** How much text of its own the key has. */
    literal: number;
}

const exact: Record<string, string> = table;

function escapeRegExp(text: string): string {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

const patterns: Pattern[] = Object.entries(exact)
    .filter(([key]) => /%[ds]/.test(key))
    .map(([key, english]): Pattern => ({
        match: new RegExp(`^${key.split(/(%[ds])/).map((part) => (part === '%d' ? '(-?\\d+)' : part === '%s' ? '([\\s\\S]+?)' : escapeRegExp(part))).join('')}$`),
        kinds: Array.from(key.matchAll(/%([ds])/g), (m) => m[1] as 'd' | 's'),
        english,
        literal: key.replace(/%[ds]/g, '').length,
    }))
    // The most specific first: the one with the most text of its own.
    .sort((a, b) => b.literal - a.literal);

/** The English text of a backend text, or the text itself when the table has none. */
export function englishOf(text: string): string {
    const known = exact[text];
    if (known !== undefined) return known;
    for (const { match, kinds, english } of patterns) {
        const found = match.exec(text);
        if (!found) continue;
        let hole = 0;
        return english.replace(/%[ds]/g, () => {
            const value = found[hole + 1];
            return kinds[hole++] === 's' ? englishOf(value) : value;
        });
    }
    return text;
}

/** A backend text as the UI shows it in the current language. */
export function backendText(text: string): string {
    return currentLocale() === 'en' ? englishOf(text) : text;
}
