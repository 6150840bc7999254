import { afterEach, describe, expect, it } from 'vitest';
import { isWebAddress, openExternal } from '@/shell/links';
import { installFakeBackend, removeFakeBackend } from '@/testing/fakeBackend';

afterEach(removeFakeBackend);

describe('links', () => {
    it.each([
        ['https://img.korvex.net/a.png', true],
        ['  http://example.com/x?y=1 ', true],
        ['HTTPS://EXAMPLE.COM', true],
        ['javascript:alert(1)', false],
        ['JaVaScRiPt:alert(1)', false],
        ['data:text/html,<script>alert(1)</script>', false],
        ['file:///etc/passwd', false],
        ['//evil.example/path', false],
        ['/dashboard', false],
        ['', false],
        ['http://', false],
    ])('%j may be opened: %s', (url, allowed) => {
        expect(isWebAddress(url)).toBe(allowed);
    });

    it('opens web addresses through the browser opener and nothing else', async () => {
        const backend = installFakeBackend();
        await expect(openExternal('javascript:alert(1)')).resolves.toBe(false);
        await expect(openExternal(' https://img.korvex.net/a.png ')).resolves.toBe(true);
        expect(backend.called('runtime.BrowserOpenURL')).toEqual([['https://img.korvex.net/a.png']]);
    });

    it('reports a browser that cannot be opened', async () => {
        installFakeBackend({
            'runtime.BrowserOpenURL': () => {
                throw new Error('no default browser');
            },
        });
        await expect(openExternal('https://img.korvex.net/a.png')).resolves.toBe(false);
    });
});
