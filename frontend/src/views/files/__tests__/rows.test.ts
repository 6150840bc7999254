import { describe, expect, it } from 'vitest';
import type { FileItem } from '@/bridge/types';
import { isEdgeCandidate, isImageRow, isMediaName, markdownLink, rowId, rowName, sizeText, thumbUrl } from '../rows';

describe('file rows', () => {
    it('reads the id and name from either key', () => {
        expect([rowId({ file_id: 'f1', id: 9 }), rowId({ id: 9 }), rowId({})]).toEqual(['f1', '9', '']);
        expect([rowName({ file_name_all: 'a.png', name: 'b' }), rowName({ name: 'b.png' })]).toEqual(['a.png', 'b.png']);
    });

    it.each([
        [{ file_name_all: 'notes.txt', is_image: '1', storage_type: 'S3' }, true, false],
        [{ file_name_all: 'notes.txt', is_image: '1', storage_type: 'R2' }, true, true],
        [{ file_name_all: 'photo.JPG', is_image: false }, true, true],
        [{ file_name_all: 'photo.png', storage_type: 'local' }, true, false],
        [{ file_name_all: 'report.pdf', is_image: 0, storage_type: 'r2' }, false, false],
    ] as [FileItem, boolean, boolean][])('%o: image %s, edge candidate %s', (row, image, candidate) => {
        expect(isImageRow(row)).toBe(image);
        expect(isEdgeCandidate(row)).toBe(candidate);
    });

    it('takes the first thumbnail given, unless that image failed to load', () => {
        const row: FileItem = { file_id: 'f1', thumb_url: ' ', thumbnail_link_200: '', thumbnail_link: ' https://t/1 ', thumbnail_url: 'https://t/2' };
        expect(thumbUrl(row, new Set())).toBe('https://t/1');
        expect(thumbUrl(row, new Set(['f1']))).toBe('');
    });

    it('shows the site size text, else the bytes', () => {
        expect(sizeText({ file_size_txt: '1.2 MB', file_size_bytes: 5 })).toBe('1.2 MB');
        expect(sizeText({ file_size_bytes: 1536 })).toBe('1.5 KB');
        expect(sizeText({ size_bytes: '2048' })).toBe('2.0 KB');
        expect(sizeText({})).toBe('0 B');
    });

    it('makes a Markdown image of media and a link of anything else, escaping the label', () => {
        expect(markdownLink('shot [1].png', 'https://x/1')).toBe('![shot [1\\].png](https://x/1)');
        expect(markdownLink('clip.mp4', 'https://x/2')).toBe('![clip.mp4](https://x/2)');
        expect(markdownLink('noext', 'https://x/3', ' Image ')).toBe('![noext](https://x/3)');
        expect(markdownLink('manual].pdf', 'https://x/4')).toBe('[manual\\].pdf](https://x/4)');
        expect(markdownLink('', 'https://x/5')).toBe('[file](https://x/5)');
        expect(isMediaName('song.flac')).toBe(true);
    });
});
