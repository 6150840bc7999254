import { describe, expect, it } from 'vitest';
import { buildTree, folderChoices } from '../tree';

describe('folder tree', () => {
    const site = [
        { id: 5, folder_name: 'Shop', children: [{ id: '8', folder_name: '', name: 'Summer', children: [{ folder_id: 9 }] }] },
        { id: 6, folder_name: 'Blog' },
    ];

    it('puts the site tree under a root node, whatever shape the reply has', () => {
        for (const answer of [site, { tree: site }, { list: site }]) {
            const tree = buildTree(answer, 'Root');
            expect(tree).toMatchObject({ id: 0, label: 'Root', children: [{ id: 5, label: 'Shop' }, { id: 6, label: 'Blog' }] });
            expect(tree.children[0].children[0]).toMatchObject({ id: 8, label: 'Summer', name: 'Summer', children: [{ id: 9, label: '9', name: '' }] });
        }
        expect(buildTree(null, 'Root').children).toEqual([]);
        expect(buildTree({ tree: null }, 'Root').children).toEqual([]);
    });

    it('lists the root, then the folders depth-first with indents, not repeating a root the site sends', () => {
        const want = ['Root', 'Shop', '\u3000└ Summer', '\u3000\u3000└ 9', 'Blog'];
        expect(folderChoices(buildTree(site, 'Root')).map((c) => c.label)).toEqual(want);
        expect(folderChoices(buildTree([{ id: 0, folder_name: '/', children: site }], 'Root')).map((c) => c.label)).toEqual(want);
        expect(folderChoices(buildTree(site, 'Root')).map((c) => c.value)).toEqual([0, 5, 8, 9, 6]);
    });
});
