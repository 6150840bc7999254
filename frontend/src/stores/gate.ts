// Gate mode: the splash or the sign-in page fills the small window; otherwise the workbench shows.
import { computed, reactive } from 'vue';

// A page loaded again after the hidden window gave its memory back ("?resumed") continues the run the
// user left: no splash.
const resumed = new URLSearchParams(window.location.search).has('resumed');

export const gate = reactive({ splash: !resumed, path: '' });

export const gateMode = computed(() => gate.splash || gate.path === '/login');
