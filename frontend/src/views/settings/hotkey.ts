// Turns a key press in the hotkey field into the hotkey text the backend registers, in the canonical
// spelling ("Ctrl+Shift+Q"): modifiers in the order Ctrl, Shift, Alt, Win, then the key.

/** The keys a hotkey can name besides letters, digits and F1-F12, by KeyboardEvent.key. */
const NAMED_KEYS: Readonly<Record<string, string>> = {
    ' ': 'Space',
    PageUp: 'PageUp',
    PageDown: 'PageDown',
    End: 'End',
    Home: 'Home',
    ArrowLeft: 'Left',
    ArrowUp: 'Up',
    ArrowRight: 'Right',
    ArrowDown: 'Down',
    Insert: 'Insert',
    Delete: 'Delete',
};

export type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>;

// The key as labelled on the keyboard where that is a letter or a digit (the hotkey follows the
// layout, as the system's grab does); else the physical key, since Shift or Alt change what `key`
// reports for it (Shift+1 gives "!"). Keypad digits are other keys to the system and are refused.
function letterOrDigit(press: KeyPress): string | null {
    if (press.code.startsWith('Numpad')) return null;
    if (/^[a-z0-9]$/i.test(press.key)) return press.key.toUpperCase();
    const physical = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(press.code);
    return physical ? (physical[1] ?? physical[2]) : null;
}

function functionKey(press: KeyPress): string | null {
    const match = /^F([1-9]|1[0-2])$/.exec(press.key);
    return match ? `F${match[1]}` : null;
}

/**
 * The hotkey text for a key press, or null when the press names no usable hotkey: a modifier alone,
 * a key a hotkey cannot name (Escape, Enter, punctuation, keypad), or a letter or digit without a
 * modifier.
 */
export function hotkeyOf(press: KeyPress): string | null {
    const modifiers = [
        press.ctrlKey && 'Ctrl',
        press.shiftKey && 'Shift',
        press.altKey && 'Alt',
        press.metaKey && 'Win',
    ].filter((m): m is string => typeof m === 'string');
    const plain = letterOrDigit(press);
    if (plain !== null) return modifiers.length > 0 ? [...modifiers, plain].join('+') : null;
    const named = functionKey(press) ?? NAMED_KEYS[press.key] ?? (press.code === 'Space' ? 'Space' : null);
    return named === null ? null : [...modifiers, named].join('+');
}
