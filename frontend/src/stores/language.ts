// The language menu's state and the persisted language choice.
import { reactive } from 'vue';
import { currentLocale, setLanguage, type Locale } from '@/i18n';
import * as settings from '@/bridge/settings';

export const language = reactive({ saving: false });

/** The start-up choice: the saved "lang", or Chinese when the settings cannot be read. */
export async function startLanguage(): Promise<Locale> {
    try {
        return setLanguage((await settings.GetSettings())?.lang);
    } catch {
        return setLanguage('zh-CN');
    }
}

/**
 * Switches at once and saves the choice; when saving fails the old language comes back and the
 * failure text is returned for the caller to show.
 */
export async function changeLanguage(code: string): Promise<string | null> {
    const previous = currentLocale();
    const next = setLanguage(code);
    language.saving = true;
    try {
        const record = await settings.GetSettings();
        const res = await settings.SaveSettings({ ...record, lang: next });
        if (!res?.success) throw new Error(res?.message ?? '');
        return null;
    } catch (err) {
        setLanguage(previous);
        return err instanceof Error ? err.message : String(err);
    } finally {
        language.saving = false;
    }
}
