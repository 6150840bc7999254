import { describe, expect, it } from 'vitest';
import type { FileItem } from '@/bridge/types';
import { clampMenu, folderMenu, rowMenu } from '../menu';

describe('context menu', () => {
    it.each([
        // 50 px from the right edge of a 1000 px window: pulled in to 1000 - 188.
        [950, 100, 1000, 800, { x: 812, y: 100 }],
        [100, 700, 1000, 800, { x: 100, y: 552 }],
        [995, 795, 1000, 800, { x: 812, y: 552 }],
        [2, 3, 1000, 800, { x: 8, y: 8 }],
        // A window smaller than the menu: the top-left margin wins.
        [50, 50, 150, 200, { x: 8, y: 8 }],
        [812, 552, 1000, 800, { x: 812, y: 552 }],
    ])('a press at (%i, %i) in %ix%i opens at %o', (x, y, width, height, want) => {
        expect(clampMenu(x, y, width, height)).toEqual(want);
    });

    const actions = (row: FileItem, thumbs = false) => rowMenu(row, thumbs).map((e) => e.action);

    it('offers every entry in order for an edge image without thumbnails', () => {
        expect(actions({ file_name_all: 'a.png', storage_type: 'r2', thumbs_ready: 0 })).toEqual([
            'detail', 'links', 'markdown', 'variant', 'materialize', 'materializeForce', 'move', 'toggleThumbs', 'rename', 'delete',
        ]);
        const last = rowMenu({ file_name_all: 'a.png' }, false).at(-1);
        expect(last).toMatchObject({ divided: true, danger: true });
    });

    it('drops what does not apply', () => {
        expect(actions({ file_name_all: 'a.png', thumbs_ready: 1 })).not.toContain('materialize');
        expect(actions({ file_name_all: 'a.png', storage_type: 'local' })).toEqual(['detail', 'links', 'markdown', 'variant', 'move', 'toggleThumbs', 'rename', 'delete']);
        expect(actions({ file_name_all: 'a.pdf' })).toEqual(['detail', 'links', 'markdown', 'move', 'toggleThumbs', 'rename', 'delete']);
        expect(rowMenu({ file_name_all: 'a.pdf' }, true).find((e) => e.action === 'toggleThumbs')?.label).toBe('files.thumbnails.hide');
        expect(rowMenu({ file_name_all: 'a.pdf' }, false).find((e) => e.action === 'toggleThumbs')?.label).toBe('files.thumbnails.show');
    });

    it('never offers to rename the root folder', () => {
        expect(folderMenu(0).map((e) => e.action)).toEqual(['openFolder']);
        expect(folderMenu(7).map((e) => e.action)).toEqual(['openFolder', 'renameFolder']);
    });
});
