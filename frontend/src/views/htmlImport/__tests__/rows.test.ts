import { describe, expect, it } from 'vitest';
import { applyMatch, makeRows, remoteTargets, replaceHtml, type ImportRow } from '../rows';

function rows(...specs: [url: string, newUrl: string][]): ImportRow[] {
    return makeRows(specs.map(([url]) => ({ url, basename: '' }))).map((row, i) => ({ ...row, status: 'ok', newUrl: specs[i][1] }));
}

describe('replaceHtml', () => {
    it.each([
        {
            name: 'the address and its protocol-relative form',
            html: '<img src="https://a.com/x.png"><p style="background:url(//a.com/x.png)"></p>',
            rows: rows(['https://a.com/x.png', 'https://cdn.k.net/1.png']),
            want: '<img src="https://cdn.k.net/1.png"><p style="background:url(https://cdn.k.net/1.png)"></p>',
        },
        {
            name: 'an http address moved to https on the same path is not rewritten twice',
            html: '<img src="http://a.com/x.png"><img src="//a.com/x.png">',
            rows: rows(['http://a.com/x.png', 'https://a.com/x.png']),
            want: '<img src="https://a.com/x.png"><img src="https://a.com/x.png">',
        },
        {
            name: 'a longer address that starts with a shorter one',
            html: '<img src="https://a.com/x.png?v=2"><img src="https://a.com/x.png">',
            rows: rows(['https://a.com/x.png', 'https://n/1.png'], ['https://a.com/x.png?v=2', 'https://n/2.png']),
            want: '<img src="https://n/2.png"><img src="https://n/1.png">',
        },
        {
            name: 'pattern characters in the address and in the new link are literal',
            html: '<img src="https://a.com/(x)+[1].png?w=1&h=2"><img src="https://a.com/xx1.png">',
            rows: rows(['https://a.com/(x)+[1].png?w=1&h=2', 'https://n/$&$1.png']),
            want: '<img src="https://n/$&$1.png"><img src="https://a.com/xx1.png">',
        },
        {
            name: 'only exact text and only rows with a new link',
            html: '<img src="HTTPS://A.COM/x.png"><img src="https://b.com/y.png">',
            rows: [...rows(['https://a.com/x.png', 'https://n/1.png']), ...rows(['https://b.com/y.png', ''])],
            want: '<img src="HTTPS://A.COM/x.png"><img src="https://b.com/y.png">',
        },
        {
            name: 'a protocol-relative form shared by two rows goes to the earlier row',
            html: '<img src="//a.com/x.png"><img src="http://a.com/x.png"><img src="https://a.com/x.png">',
            rows: rows(['https://a.com/x.png', 'https://n/1.png'], ['http://a.com/x.png', 'https://n/2.png']),
            want: '<img src="https://n/1.png"><img src="https://n/2.png"><img src="https://n/1.png">',
        },
    ])('replaces $name', ({ html, rows: given, want }) => {
        expect(replaceHtml(html, given)).toBe(want);
    });
});

describe('row selection and matching', () => {
    function fixture(): ImportRow[] {
        const list = makeRows([
            { url: 'https://a.com/1.jpg', basename: '1.jpg' },
            { url: 'https://a.com/2.jpg', basename: '2.jpg' },
            { url: 'https://b.com/2.jpg', basename: '2.jpg' },
            { url: 'https://a.com/3.jpg', basename: '3.jpg' },
        ]);
        list[0].status = 'ok';
        list[0].newUrl = 'https://n/1.jpg';
        list[1].status = 'fail';
        list[1].error = 'HTTP 404';
        return list;
    }

    it('pairs every row of a matched name, keeps uploaded rows ok and clears old failures', () => {
        const list = fixture();
        const paired = applyMatch(list, { '1.jpg': 'C:\\p\\1.jpg', '2.jpg': '/p/2.jpg', 'zz.jpg': '/p/zz.jpg' });
        expect(paired).toBe(3);
        expect(list.map((r) => [r.status, r.localPath, r.error])).toEqual([
            ['ok', 'C:\\p\\1.jpg', ''],
            ['matched', '/p/2.jpg', ''],
            ['matched', '/p/2.jpg', ''],
            ['pending', '', ''],
        ]);
    });

    it('sends the selected rows, or all rows when none is selected, never the uploaded ones', () => {
        const list = fixture();
        expect(remoteTargets(list).map((r) => r.url)).toEqual(['https://a.com/2.jpg', 'https://b.com/2.jpg', 'https://a.com/3.jpg']);
        list.forEach((r, i) => (r.checked = i === 0 || i === 3));
        expect(remoteTargets(list).map((r) => r.url)).toEqual(['https://a.com/3.jpg']);
        list.forEach((r) => (r.checked = false));
        expect(remoteTargets(list)).toHaveLength(3);
    });
});
