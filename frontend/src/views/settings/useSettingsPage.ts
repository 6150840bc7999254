// The settings page's state and actions: loading the record and the site's limits, saving the whole
// form, and the language, layout and theme choices that apply at once. The tabs reach it through
// useSettingsPageContext().
import { computed, inject, reactive, watch, type InjectionKey } from 'vue';
import { useI18n } from 'vue-i18n';
import { hasBridge } from '@/bridge';
import * as settings from '@/bridge/settings';
import * as upload from '@/bridge/upload';
import type { SettingsCarried } from '@/bridge/types';
import { normalizeLanguage, setLanguage, type Locale } from '@/i18n';
import { errorMessage, toastError, toastSuccess, toastWarning } from '@/shell/toast';
import { adoptLayout, layout, setSwitching, type Layout } from '@/stores/layout';
import { chooseTheme as applyTheme, theme, type ThemePreference } from '@/stores/theme';
import { carriedMembers, defaultForm, readForm, saveRecord, type SettingsForm } from './form';
import { concurrencyMax, readLimits, unknownLimits, type UploadLimits } from './limits';

export type SettingsTab = 'general' | 'upload' | 'hotkey' | 'clipboard' | 'proxy';

// How long the layout-change class stays after the answer, so the window's resize settles first.
const SWITCH_SETTLE_MS = 120;

export function useSettingsPage() {
    const { t, locale } = useI18n();
    const form = reactive<SettingsForm>(defaultForm());
    const state = reactive({
        loaded: false,
        savedLanguage: 'zh-CN' as Locale,
        limits: unknownLimits() as UploadLimits,
        loadedConcurrency: 1,
        saving: false,
        layoutBusy: false,
        themeBusy: false,
        tab: 'general' as SettingsTab,
    });
    // The members the form does not edit, as last read; null when the record could not be read.
    let carried: Partial<SettingsCarried> | null = null;

    async function readRecord(): Promise<void> {
        try {
            const record = await settings.GetSettings();
            Object.assign(form, readForm(record));
            carried = carriedMembers(record);
        } catch {
            Object.assign(form, defaultForm());
            carried = null;
        }
        state.savedLanguage = form.language;
        state.loadedConcurrency = form.concurrency;
    }

    async function readSiteLimits(): Promise<void> {
        try {
            state.limits = readLimits(await upload.SiteUploadLimits());
            if (form.concurrency > state.limits.cap) form.concurrency = state.limits.cap;
        } catch {
            state.limits = unknownLimits();
        }
    }

    async function load(): Promise<void> {
        await readRecord();
        state.loaded = true;
        await readSiteLimits();
    }

    // A record that could not be read at opening is asked for again, so that the save does not
    // reset what the form does not show.
    async function carriedForSave(): Promise<Partial<SettingsCarried>> {
        if (carried !== null) return carried;
        try {
            return carriedMembers(await settings.GetSettings());
        } catch {
            return {};
        }
    }

    function saved(): void {
        if (form.language) state.savedLanguage = form.language;
        setLanguage(form.language);
        adoptLayout(form.layout);
        applyTheme(form.theme);
        toastSuccess(t('common.messages.saved'));
    }

    function refused(text: string | null | undefined): void {
        setLanguage(state.savedLanguage);
        form.language = state.savedLanguage;
        toastError(text, t('common.messages.saveFailed'));
    }

    async function save(): Promise<void> {
        if (state.saving) return;
        state.saving = true;
        try {
            const res = await settings.SaveSettings(saveRecord(form, await carriedForSave()));
            if (res?.success) saved();
            else refused(res?.message);
        } catch (err) {
            refused(errorMessage(err));
        } finally {
            state.saving = false;
        }
    }

    function chooseLanguage(code: string): void {
        form.language = normalizeLanguage(code);
        setLanguage(form.language);
    }

    async function chooseLayout(target: Layout): Promise<void> {
        if (state.layoutBusy || target === form.layout) return;
        const previous = form.layout;
        form.layout = target;
        state.layoutBusy = true;
        setSwitching(true);
        let failure: string | null = null;
        try {
            const res = await settings.ApplyUiLayout(target);
            if (res?.success) adoptLayout(target);
            else failure = res?.message || t('common.messages.saveFailed');
        } catch (err) {
            failure = errorMessage(err) || t('common.messages.saveFailed');
        }
        if (failure !== null) {
            form.layout = previous;
            toastError(failure);
        }
        state.layoutBusy = false;
        window.setTimeout(() => setSwitching(false), SWITCH_SETTLE_MS);
    }

    async function chooseTheme(target: ThemePreference): Promise<void> {
        if (state.themeBusy || target === form.theme) return;
        const previous = form.theme;
        form.theme = target;
        applyTheme(target);
        if (!hasBridge()) {
            toastWarning(t('app.themeLocalOnly'));
            return;
        }
        state.themeBusy = true;
        let failure: string | null = null;
        try {
            const res = await settings.ApplyUiTheme(target);
            if (res?.success) toastSuccess(t('app.themeSwitched'));
            else failure = res?.message || t('common.messages.saveFailed');
        } catch (err) {
            failure = errorMessage(err) || t('common.messages.saveFailed');
        }
        if (failure !== null) {
            form.theme = previous;
            applyTheme(previous);
            toastError(failure);
        }
        state.themeBusy = false;
    }

    // The language menu of the bars changes and saves the language itself: the form and the saved
    // language follow. A change made here has already set the form, so it is told apart by equality.
    watch(locale, (now) => {
        const code = normalizeLanguage(now);
        if (code === form.language) return;
        form.language = code;
        state.savedLanguage = code;
    });
    // The layout and theme buttons of the bars save at once as well; a later Save from this page
    // must not put the old choice back.
    watch(layout, (now) => (form.layout = now));
    watch(
        () => theme.preference,
        (now) => (form.theme = now),
    );

    return {
        form,
        state,
        load,
        save,
        chooseLanguage,
        chooseLayout,
        chooseTheme,
        concurrencyMax: () => concurrencyMax(state.limits, state.loadedConcurrency),
        // The compact window is too narrow for labels beside the controls.
        labelPosition: computed(() => (layout.value === 'compact' ? 'top' : 'right')),
    };
}

export type SettingsPage = ReturnType<typeof useSettingsPage>;

export const SETTINGS_PAGE: InjectionKey<SettingsPage> = Symbol('settings-page');

export function useSettingsPageContext(): SettingsPage {
    const page = inject(SETTINGS_PAGE);
    if (!page) throw new Error('the settings tabs are used outside the settings page');
    return page;
}
