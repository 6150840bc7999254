// Gate mode: the splash or the sign-in page fills the small window; otherwise the workbench shows.
import { computed, reactive } from 'vue';

export const gate = reactive({ splash: true, path: '' });

export const gateMode = computed(() => gate.splash || gate.path === '/login');
