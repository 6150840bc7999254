// Only the Element Plus parts the UI uses are registered; their styles are in ./elementStyles.
// Named on the namespace so that the list is written once and the bundler still drops the rest.
import type { App } from 'vue';
import * as Element from 'element-plus';

const components = [
    Element.ElAlert,
    Element.ElBadge,
    Element.ElButton,
    Element.ElCheckbox,
    Element.ElCol,
    Element.ElConfigProvider,
    Element.ElDescriptions,
    Element.ElDescriptionsItem,
    Element.ElDialog,
    Element.ElDropdown,
    Element.ElDropdownItem,
    Element.ElDropdownMenu,
    Element.ElForm,
    Element.ElFormItem,
    Element.ElIcon,
    Element.ElInput,
    Element.ElInputNumber,
    Element.ElLoading,
    Element.ElOption,
    Element.ElPagination,
    Element.ElProgress,
    Element.ElRadio,
    Element.ElRow,
    Element.ElSelect,
    Element.ElSwitch,
    Element.ElTabPane,
    Element.ElTable,
    Element.ElTableColumn,
    Element.ElTabs,
    Element.ElTag,
    Element.ElTooltip,
];

export function installElement(app: App): void {
    for (const component of components) app.use(component);
}
