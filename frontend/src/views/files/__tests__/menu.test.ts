import { describe, expect, it } from 'vitest';
import type { FileItem } from '@/bridge/types';
import { folderMenu, rowMenu } from '../menu';

describe('file and folder menus', () => {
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
