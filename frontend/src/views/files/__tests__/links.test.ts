import { describe, expect, it } from 'vitest';
import { exportText, linksOutput, TAB_CHOICES, type LinkChoice, type LinkResult, type LinkTab } from '../links';

const photo: LinkResult = {
    fileName: 'Tom & "Jerry" <1>.png',
    links: {
        direct_link: ' https://cdn.test/a?x=1&y=2 ',
        short_link: 'https://s.test/a',
        page_url: 'https://site.test/f/a',
        thumbnail_link_200: 'https://cdn.test/a_200',
        thumbnail_link_800: '',
    },
};
// No direct link: the direct forms fall back to the short link, the share forms to the page.
const manual: LinkResult = { fileName: 'manual [v2].pdf', links: { short_link: '', direct_link: '', page_url: 'https://site.test/f/b' } };
const shortOnly: LinkResult = { fileName: 'clip.mp4', links: { short_link: 'https://s.test/c' } };
const failed: LinkResult = { fileName: 'gone.jpg', error: 'file not found' };

describe('linksOutput', () => {
    const cases: { tab: LinkTab; choice: LinkChoice; want: string }[] = [
        {
            tab: 'direct',
            choice: 'main',
            want: '文件名: Tom & "Jerry" <1>.png\n直链地址: https://cdn.test/a?x=1&y=2\n\n文件名: clip.mp4\n直链地址: https://s.test/c\n\n# gone.jpg\nfile not found',
        },
        {
            tab: 'direct',
            choice: 'thumb200',
            want: '文件名: Tom & "Jerry" <1>.png\n小图(100×100): https://cdn.test/a_200\n\n文件名: clip.mp4\n小图(100×100): （无）\n\n# gone.jpg\nfile not found',
        },
        {
            tab: 'direct',
            choice: 'thumb800',
            want: '文件名: Tom & "Jerry" <1>.png\n大图(800×800): （无）\n\n文件名: clip.mp4\n大图(800×800): （无）\n\n# gone.jpg\nfile not found',
        },
        {
            tab: 'code',
            choice: 'ubbUrl',
            want: '文件名: Tom & "Jerry" <1>.png\nUBB（URL）：[url=https://cdn.test/a?x=1&y=2]Tom & "Jerry" <1>.png[/url]\n\n文件名: clip.mp4\nUBB（URL）：[url=https://s.test/c]clip.mp4[/url]\n\n# gone.jpg\nfile not found',
        },
        {
            // Only an image with a direct link of its own gets an image tag; a short link is no direct link.
            tab: 'code',
            choice: 'ubbImg',
            want: '文件名: Tom & "Jerry" <1>.png\nUBB（IMG）：[img]https://cdn.test/a?x=1&y=2[/img]\n\n文件名: clip.mp4\nUBB（IMG）：（非图片或无直链，无此项）\n\n# gone.jpg\nfile not found',
        },
        {
            tab: 'code',
            choice: 'html',
            want:
                '文件名: Tom & "Jerry" <1>.png\nHTML代码：<a href="https://cdn.test/a?x=1&amp;y=2" target="_blank">Tom &amp; &quot;Jerry&quot; &lt;1&gt;.png</a>' +
                '\n\n文件名: clip.mp4\nHTML代码：<a href="https://s.test/c" target="_blank">clip.mp4</a>\n\n# gone.jpg\nfile not found',
        },
        {
            tab: 'share',
            choice: 'name_link',
            want: '文件名: Tom & "Jerry" <1>.png\n链接: https://s.test/a\n\n文件名: clip.mp4\n链接: https://s.test/c\n\n# gone.jpg\nfile not found',
        },
        { tab: 'share', choice: 'link_only', want: 'https://s.test/a\nhttps://s.test/c\n# gone.jpg file not found' },
    ];
    it.each(cases)('$tab / $choice', ({ tab, choice, want }) => {
        expect(linksOutput(tab, choice, [photo, shortOnly, failed])).toBe(want);
    });

    it('falls back from the short link to the page and leaves out files with nothing to list', () => {
        expect(linksOutput('share', 'link_only', [manual, { fileName: 'x', links: {} }])).toBe('https://site.test/f/b');
        expect(linksOutput('share', 'name_link', [manual])).toBe('文件名: manual [v2].pdf\n链接: https://site.test/f/b');
    });

    it('gives working HTML whatever the name holds', () => {
        const html = linksOutput('code', 'html', [photo]).split('HTML代码：')[1];
        const anchor = new DOMParser().parseFromString(html, 'text/html').querySelector('a');
        expect(anchor?.getAttribute('href')).toBe('https://cdn.test/a?x=1&y=2');
        expect(anchor?.getAttribute('target')).toBe('_blank');
        expect(anchor?.textContent).toBe('Tom & "Jerry" <1>.png');
    });

    it('lists each tab with its first choice first', () => {
        expect(Object.fromEntries(Object.entries(TAB_CHOICES).map(([tab, choices]) => [tab, choices[0]]))).toEqual({
            direct: 'main',
            code: 'ubbUrl',
            share: 'name_link',
            export: 'tsv',
        });
    });
});

describe('exportText', () => {
    const named = (fileName: string, direct: string): LinkResult => ({ fileName, links: { direct_link: direct } });
    const results = [named(' a,"b".png ', 'https://x/1'), failed, named('', 'https://x/2'), named('no-link.png', '  '), shortOnly];

    it.each([
        // Names and addresses trimmed; the CSV begins with its header line.
        ['tsv', 'a,"b".png\thttps://x/1\n\thttps://x/2\nclip.mp4\thttps://s.test/c'],
        ['csv', 'filename,url\n"a,""b"".png",https://x/1\n,https://x/2\nclip.mp4,https://s.test/c'],
        ['urls', 'https://x/1\nhttps://x/2\nhttps://s.test/c'],
        ['amazon', 'https://x/1\nhttps://x/2\nhttps://s.test/c'],
        ['shopee', 'https://x/1\nhttps://x/2\nhttps://s.test/c'],
        ['markdown', '![a,"b".png](https://x/1)\n![image](https://x/2)\n![clip.mp4](https://s.test/c)'],
    ] as const)('%s', (format, want) => {
        expect(exportText(format, results)).toBe(want);
        expect(linksOutput('export', format, results)).toBe(want);
    });

    it('keeps the columns and the link text of names holding tabs, line breaks and brackets', () => {
        const odd = [named('tab\there\nnext.png', 'https://x/1'), named('shot [1] \\x.png', 'https://x/2')];
        expect(exportText('tsv', odd)).toBe('tab here next.png\thttps://x/1\nshot [1] \\x.png\thttps://x/2');
        expect(exportText('markdown', odd)).toBe('![tab\there next.png](https://x/1)\n![shot [1\\] \\\\x.png](https://x/2)');
    });

    it('quotes CSV fields holding line breaks', () => {
        expect(exportText('csv', [named('two\nlines', 'https://x/1?a=1,2')])).toBe('filename,url\n"two\nlines","https://x/1?a=1,2"');
    });

    it('has no CSV header when no file has a link', () => {
        expect(exportText('csv', [failed, named('no-link.png', '  ')])).toBe('');
    });
});
