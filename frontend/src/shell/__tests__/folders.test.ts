import { afterEach, describe, expect, it } from 'vitest';
import { flattenFolders, loadFolderOptions } from '@/shell/folders';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

afterEach(() => removeFakeBackend());

const tree = [
    {
        id: 1,
        folder_name: '商品主图',
        children: [{ id: 4, folder_name: '2024春季', children: [{ id: 6, folder_name: '连衣裙' }] }],
    },
    { folder_id: '9', name: 'Banner' },
    { folder_name: '' },
];

describe('folder options', () => {
    it('flattens depth-first with one ideographic space per level and reads the older member names', () => {
        expect(flattenFolders(tree)).toEqual([
            { value: 1, label: '商品主图' },
            { value: 4, label: '\u3000└ 2024春季' },
            { value: 6, label: '\u3000\u3000└ 连衣裙' },
            { value: 9, label: 'Banner' },
            { value: 0, label: '0' },
        ]);
    });

    it.each([
        ['a list', tree],
        ['the tree member', { tree }],
        ['the list member', { list: tree }],
    ])('takes the folders from %s', (_name, answer) => {
        expect(flattenFolders(answer as Parameters<typeof flattenFolders>[0]).map((o) => o.value)).toEqual([1, 4, 6, 9, 0]);
    });

    it('keeps only the root when the tree cannot be read', async () => {
        installFakeBackend({
            'files.Service.FolderTree': () => {
                throw new Error('network down');
            },
        });
        expect(await loadFolderOptions('根目录')).toEqual([{ value: 0, label: '根目录' }]);
        installFakeBackend({ 'files.Service.FolderTree': () => null });
        expect(await loadFolderOptions('Root')).toEqual([{ value: 0, label: 'Root' }]);
    });
});
