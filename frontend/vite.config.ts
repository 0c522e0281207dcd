import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  base: '/',
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page loads one style sheet; the screens' own styles go into it too.
    cssCodeSplit: false,
    // Served from inside the executable, not over a network: one large entry chunk is fine.
    chunkSizeWarningLimit: 1600,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    alias: [
      // The ES build's form validation silently passes under Vitest; the CommonJS one works.
      // Only the bare name: subpaths such as the locale files keep resolving normally.
      {
        find: /^element-plus$/,
        replacement: fileURLToPath(new URL('./node_modules/element-plus/lib/index.js', import.meta.url)),
      },
    ],
  },
})
