import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import table from '../backend/en.json';
import { backendText, englishOf } from '../backendText';
import { setLanguage } from '../index';

// The tests run in frontend/, beside the backend's sources.
const REPO = resolve(process.cwd(), '..');
const SOURCES = ['app/services', 'app/site', 'app/utils'];
const CJK = /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/;

function sourceFiles(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return sourceFiles(path);
        return /\.(cpp|h)$/.test(name) ? [path] : [];
    });
}

/** The string literals of a C++ source holding Chinese text, comments left out, escapes undone. */
function chineseLiterals(source: string): string[] {
    const found: string[] = [];
    const token = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|'(?:[^'\\\n]|\\.)*'|"((?:[^"\\\n]|\\.)*)"/g;
    for (const m of source.matchAll(token)) {
        if (m[1] === undefined || !CJK.test(m[1])) continue;
        found.push(m[1].replace(/\\(.)/g, (_, c: string) => ({ n: '\n', t: '\t' })[c] ?? c));
    }
    return found;
}

afterEach(() => setLanguage('zh-CN'));

describe('the backend texts table', () => {
    it('has an English entry for every Chinese literal of the backend', () => {
        // A literal may be one piece of a text the backend joins with values: it must stand in a key.
        const keys = Object.keys(table);
        const missing: string[] = [];
        let walked = 0;
        for (const root of SOURCES) {
            for (const file of sourceFiles(join(REPO, root))) {
                for (const literal of chineseLiterals(readFileSync(file, 'utf8'))) {
                    walked++;
                    if (!keys.some((key) => key.includes(literal))) missing.push(`${relative(REPO, file)}: ${JSON.stringify(literal)}`);
                }
            }
        }
        expect(walked).toBeGreaterThan(50);
        expect(missing).toEqual([]);
    });

    it('gives every English text the placeholders of its key, in order, and no Chinese', () => {
        for (const [key, english] of Object.entries(table)) {
            expect(english.match(/%[ds]/g) ?? [], key).toEqual(key.match(/%[ds]/g) ?? []);
            expect(CJK.test(english), key).toBe(false);
        }
    });

    it.each([
        ['所选文件夹中没有可上传的文件', 'The chosen folder has no files to upload'],
        ['上传队列已满（最多 500 个），请先上传或清空后再添加', 'Upload queue is full (at most 500). Upload or clear it before adding more'],
        ['无效的热键组合: Ctrl+Alt+', 'Invalid hotkey: Ctrl+Alt+'],
        ['创建目录失败：a/b（boom）', 'Failed to create folder a/b (boom)'],
        // The note the backend appends is itself looked up.
        [
            '已加入队列 3 个文件。目录最多 3 层，已跳过更深层：x、y',
            'Added 3 file(s) to the queue. Folders go at most 3 levels deep; deeper ones were skipped: x, y',
        ],
        ['下载失败: Get "https://a.test/x.png": timeout', 'Download failed: Get "https://a.test/x.png": timeout'],
        // The site's own messages and anything else unknown pass through.
        ['账号或密码错误', '账号或密码错误'],
        ['上传队列已满（最多 many 个），请先上传或清空后再添加', '上传队列已满（最多 many 个），请先上传或清空后再添加'],
    ])('%s', (text, english) => {
        expect(englishOf(text)).toBe(english);
    });

    it('translates for the English UI only', () => {
        expect(backendText('开始上传')).toBe('开始上传');
        setLanguage('en');
        expect(backendText('开始上传')).toBe('Upload started');
    });
});
