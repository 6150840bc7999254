import { createApp } from 'vue';
import App from './App.vue';
import { i18n } from './i18n';
import { installElement } from './plugins/element';
import './plugins/elementStyles';
import { makeRouter } from './router';
import { startLanguage } from './stores/language';
import { chooseTheme, storedThemePreference } from './stores/theme';
import { installToasts } from './shell/toast';
import './styles/base.css';

async function boot(): Promise<void> {
    // The inline script of the page already coloured the first frame; this also normalises what is stored.
    chooseTheme(storedThemePreference());
    installToasts();
    const app = createApp(App);
    app.use(makeRouter());
    app.use(i18n);
    installElement(app);
    await startLanguage();
    app.mount('#app');
}

void boot();
