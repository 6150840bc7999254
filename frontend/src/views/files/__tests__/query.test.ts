import { describe, expect, it, vi } from 'vitest';
import type { FileItem } from '@/bridge/types';
import { findFile, readFilesQuery } from '../query';
import { readShowThumbs, SHOW_THUMBS_KEY, writeShowThumbs } from '../thumbPref';

describe('route query', () => {
    it.each([
        [{ folder_id: '7', file_id: 'f1', focus_name: 'a.png' }, { folderId: 7, fileId: 'f1', focusName: 'a.png' }],
        [{ folder_id: '0' }, { folderId: 0, fileId: '', focusName: '' }],
        [{ folder_id: '-1' }, { folderId: null, fileId: '', focusName: '' }],
        [{ folder_id: 'abc' }, { folderId: null, fileId: '', focusName: '' }],
        [{ folder_id: '' }, { folderId: null, fileId: '', focusName: '' }],
        [{ folder_id: ['3', '4'], file_id: ['f2'] }, { folderId: 3, fileId: 'f2', focusName: '' }],
    ])('%o', (query, want) => {
        expect(readFilesQuery(query)).toEqual(want);
    });
});

describe('finding a file to focus', () => {
    // A folder of 45 files, 20 to a page, newest first; the search matches names.
    const folder: FileItem[] = Array.from({ length: 45 }, (_, i) => ({ file_id: `f${i}`, file_name_all: `main-${i}.jpg` }));
    function list(keyword = '') {
        const state = { keyword, rows: [] as FileItem[] };
        const show = () => (state.rows = folder.filter((f) => f.file_name_all!.includes(state.keyword)).slice(0, 20));
        show();
        const search = vi.fn(async (text: string) => {
            state.keyword = text;
            show();
        });
        return { rows: () => state.rows, keyword: () => state.keyword, search };
    }

    it('takes the row on the page shown without searching', async () => {
        const l = list();
        expect(await findFile('f3', 'main-3.jpg', l)).toBe(folder[3]);
        expect(l.search).not.toHaveBeenCalled();
    });

    it('searches by name for a file on a later page', async () => {
        const l = list();
        expect(await findFile('f41', 'main-41.jpg', l)).toBe(folder[41]);
        expect(l.search.mock.calls).toEqual([['main-41.jpg']]);
    });

    it('clears a keyword that hides the file when no name is given', async () => {
        const l = list('main-1');
        expect(await findFile('f2', '', l)).toBe(folder[2]);
        expect(l.search.mock.calls).toEqual([['']]);
    });

    it('answers null when the file is nowhere, after both searches', async () => {
        const l = list();
        expect(await findFile('gone', 'gone.jpg', l)).toBeNull();
        expect(l.search.mock.calls).toEqual([['gone.jpg'], ['']]);
    });
});

describe('thumbnail choice', () => {
    it('reads "1" as on and anything else, or a failing storage, as off', () => {
        for (const [stored, on] of [['1', true], ['0', false], ['true', false], [null, false]] as const) {
            if (stored === null) localStorage.removeItem(SHOW_THUMBS_KEY);
            else localStorage.setItem(SHOW_THUMBS_KEY, stored);
            expect(readShowThumbs()).toBe(on);
        }
        localStorage.setItem(SHOW_THUMBS_KEY, '1');
        const getItem = vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
            throw new Error('denied');
        });
        expect(readShowThumbs()).toBe(false);
        getItem.mockRestore();
        // A page whose storage cannot even be reached.
        const storage = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
            throw new Error('SecurityError');
        });
        expect(readShowThumbs()).toBe(false);
        expect(() => writeShowThumbs(true)).not.toThrow();
        storage.mockRestore();
    });

    it('writes "1" or "0" and ignores a storage that refuses', () => {
        writeShowThumbs(true);
        expect(localStorage.getItem(SHOW_THUMBS_KEY)).toBe('1');
        writeShowThumbs(false);
        expect(localStorage.getItem(SHOW_THUMBS_KEY)).toBe('0');
        const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
            throw new Error('full');
        });
        expect(() => writeShowThumbs(true)).not.toThrow();
        setItem.mockRestore();
    });
});
