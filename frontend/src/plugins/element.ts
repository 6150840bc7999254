// Only the Element Plus parts the UI uses are registered, each with its own styles.
import type { App } from 'vue';
import {
    ElBadge,
    ElButton,
    ElCheckbox,
    ElConfigProvider,
    ElDropdown,
    ElDropdownItem,
    ElDropdownMenu,
    ElIcon,
    ElInput,
    ElTabPane,
    ElTabs,
} from 'element-plus';
import 'element-plus/theme-chalk/base.css';
import 'element-plus/es/components/badge/style/css';
import 'element-plus/es/components/button/style/css';
import 'element-plus/es/components/checkbox/style/css';
import 'element-plus/es/components/config-provider/style/css';
import 'element-plus/es/components/dropdown/style/css';
import 'element-plus/es/components/dropdown-item/style/css';
import 'element-plus/es/components/dropdown-menu/style/css';
import 'element-plus/es/components/icon/style/css';
import 'element-plus/es/components/input/style/css';
import 'element-plus/es/components/tabs/style/css';
import 'element-plus/es/components/tab-pane/style/css';
import 'element-plus/es/components/message/style/css';
import 'element-plus/es/components/message-box/style/css';
import 'element-plus/theme-chalk/dark/css-vars.css';

const components = [
    ElBadge,
    ElButton,
    ElCheckbox,
    ElConfigProvider,
    ElDropdown,
    ElDropdownItem,
    ElDropdownMenu,
    ElIcon,
    ElInput,
    ElTabPane,
    ElTabs,
];

export function installElement(app: App): void {
    for (const component of components) app.use(component);
}
