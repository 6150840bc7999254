import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ElMessage } from 'element-plus';
import LiveRegions from '@/components/LiveRegions.vue';
import { setLanguage } from '@/i18n';
import { installFakeBackend, type FakeBackend } from '@/testing/fakeBackend';
import { mountWithPlugins, tearDownView } from '@/testing/mountApp';
import { announce, announceQueueMilestones, ANNOUNCE_GAP_MS } from '../announce';
import { installToasts, toastError, toastSuccess } from '../toast';

let backend: FakeBackend;
const polite = () => document.querySelector('[data-test="live-polite"]')?.textContent ?? null;
const assertive = () => document.querySelector('[data-test="live-assertive"]')?.textContent ?? null;

beforeEach(() => {
    vi.useFakeTimers();
    setLanguage('en');
    backend = installFakeBackend();
    installToasts();
    mountWithPlugins(LiveRegions, { attachTo: document.body });
});

afterEach(() => {
    tearDownView();
    document.body.innerHTML = '';
});

async function afterGap(): Promise<void> {
    await vi.advanceTimersByTimeAsync(ANNOUNCE_GAP_MS);
}

describe('the live regions', () => {
    it('are a polite status and an assertive alert, and say a repeated text again', async () => {
        expect(document.querySelector('[data-test="live-polite"]')?.getAttribute('aria-live')).toBe('polite');
        expect(document.querySelector('[data-test="live-assertive"]')?.getAttribute('role')).toBe('alert');
        announce('Copied');
        await afterGap();
        expect(polite()).toBe('Copied');
        announce('Copied');
        await vi.advanceTimersByTimeAsync(0);
        expect(polite()).toBe('');
        await afterGap();
        expect(polite()).toBe('Copied');
        announce('   ');
        await afterGap();
        expect(polite()).toBe('Copied');
    });

    it('carry the toasts, errors at once and in English, while the toasts themselves stay quiet', async () => {
        toastSuccess('Saved');
        await afterGap();
        expect(polite()).toBe('Saved');
        expect(assertive()).toBe('');
        toastError('所选文件夹中没有可上传的文件');
        await afterGap();
        expect(assertive()).toBe('The chosen folder has no files to upload');
        ElMessage.info('Cancelled');
        await afterGap();
        expect(polite()).toBe('Cancelled');
        const shown = Array.from(document.querySelectorAll('.el-message'));
        expect(shown).toHaveLength(3);
        expect(shown.every((t) => t.getAttribute('aria-hidden') === 'true')).toBe(true);
    });

    it('tell the upload queue milestones wherever the user is, a failed file at once', async () => {
        const stop = announceQueueMilestones();
        backend.emit('upload:started', { count: 3, folder_id: 0 });
        await afterGap();
        expect(polite()).toBe('Uploading 3 file(s)');
        backend.emit('upload:failed', { id: 7, fileName: 'a.png', error: '超出大小限制' });
        await afterGap();
        expect(assertive()).toBe('a.png failed to upload: Over the size limit');
        backend.emit('upload:queue_idle', true);
        await afterGap();
        expect(polite()).toBe('The upload queue is done');
        stop();
        backend.emit('upload:started', { count: 9 });
        await afterGap();
        expect(polite()).toBe('The upload queue is done');
    });
});
