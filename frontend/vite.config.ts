import { fileURLToPath, URL } from 'node:url';
import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';

export default defineConfig({
    // The desktop shell serves the built files from its own scheme, so every asset path stays relative.
    base: './',
    plugins: [vue()],
    define: {
        __VUE_I18N_FULL_INSTALL__: true,
        __VUE_I18N_LEGACY_API__: false,
        __INTLIFY_PROD_DEVTOOLS__: false,
    },
    resolve: {
        alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
    },
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        chunkSizeWarningLimit: 2048,
    },
    test: {
        environment: 'happy-dom',
        include: ['src/**/__tests__/**/*.test.ts'],
        reporters: ['default'],
        restoreMocks: true,
        // Element Plus ships its per-component styles as CSS imports, which only Vite can load.
        server: { deps: { inline: ['element-plus'] } },
        unstubGlobals: true,
    },
});
