import { describe, expect, it, vi } from 'vitest';
import { settle } from '@/testing/fakeBackend';
import { createThumbCache } from '../thumbs';

describe('thumbnail cache', () => {
    it('asks once per local file and keeps only data:image addresses', async () => {
        const answers: Record<string, string> = {
            '/a.jpg': 'data:image/jpeg;base64,AAAA',
            '/b.jpg': 'https://evil.example/track.gif',
            '/c.jpg': 'file:///etc/passwd',
            '/d.jpg': 'data:text/html,<script>1</script>',
        };
        const load = vi.fn(async (path: string) => answers[path]);
        const cache = createThumbCache(load);
        for (const path of ['/a.jpg', '/a.jpg', '/b.jpg', '/c.jpg', '/d.jpg', '']) cache.request(path);
        await settle();
        expect(load.mock.calls.map(([p]) => p)).toEqual(['/a.jpg', '/b.jpg', '/c.jpg', '/d.jpg']);
        expect(['/a.jpg', '/b.jpg', '/c.jpg', '/d.jpg'].map(cache.get)).toEqual(['data:image/jpeg;base64,AAAA', '', '', '']);
    });
});
