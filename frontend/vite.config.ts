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
        // Generous limits: they only catch hangs, and the build machine is often shared and busy.
        testTimeout: 60000,
        hookTimeout: 60000,
        maxWorkers: 2,
        unstubGlobals: true,
    },
});
