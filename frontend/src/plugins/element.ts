// Only the Element Plus parts the UI uses are registered; their styles are in ./elementStyles.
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
