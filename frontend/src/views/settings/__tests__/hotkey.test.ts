import { describe, expect, it } from 'vitest';
import { hotkeyOf, type KeyPress } from '../hotkey';

function press(key: string, code: string, mods: string = ''): KeyPress {
    return {
        key,
        code,
        ctrlKey: mods.includes('c'),
        shiftKey: mods.includes('s'),
        altKey: mods.includes('a'),
        metaKey: mods.includes('m'),
    };
}

describe('hotkeyOf', () => {
    it.each<[string, KeyPress, string | null]>([
        ['a letter with Ctrl and Shift', press('Q', 'KeyQ', 'cs'), 'Ctrl+Shift+Q'],
        ['modifiers in the fixed order whatever is held', press('k', 'KeyK', 'msac'), 'Ctrl+Shift+Alt+Win+K'],
        ['a shifted digit by its key', press('!', 'Digit1', 'cs'), 'Ctrl+Shift+1'],
        ['a letter as the layout labels it', press('z', 'KeyY', 'c'), 'Ctrl+Z'],
        ['a function key alone', press('F9', 'F9'), 'F9'],
        ['Alt with F4', press('F4', 'F4', 'a'), 'Alt+F4'],
        ['Space with Win', press(' ', 'Space', 'm'), 'Win+Space'],
        ['an arrow key', press('ArrowUp', 'ArrowUp', 'c'), 'Ctrl+Up'],
        ['page keys', press('PageDown', 'PageDown', 's'), 'Shift+PageDown'],
        ['Insert and Delete', press('Delete', 'Delete', 'c'), 'Ctrl+Delete'],
        ['a letter without a modifier', press('q', 'KeyQ'), null],
        ['a modifier alone', press('Control', 'ControlLeft', 'c'), null],
        ['Escape', press('Escape', 'Escape', 'c'), null],
        ['F13', press('F13', 'F13', 'c'), null],
        ['punctuation', press('+', 'Equal', 'cs'), null],
        ['a keypad digit', press('1', 'Numpad1', 'c'), null],
        ['Enter', press('Enter', 'Enter', 'c'), null],
    ])('%s', (_name, keyPress, want) => {
        expect(hotkeyOf(keyPress)).toBe(want);
    });
});
