import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import Components from 'unplugin-vue-components/vite'
import { ElementPlusResolver } from 'unplugin-vue-components/resolvers'
import * as icons from '@element-plus/icons-vue'

// Each widget and icon a template names is imported by the file that names it, so a chunk
// carries what its screen draws and no more. Their styles are not: see src/styles/element.ts.
const iconNames = new Set(Object.keys(icons))

export default defineConfig({
  base: '/',
  plugins: [
    vue(),
    Components({
      // The project's own components are imported by name where used; only the widget set's
      // and the icons are resolved here.
      dts: false,
      dirs: [],
      resolvers: [
        ElementPlusResolver({ importStyle: false }),
        (name: string) => (iconNames.has(name) ? { name, from: '@element-plus/icons-vue' } : undefined),
      ],
    }),
  ],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page loads one style sheet; the screens' own styles go into it too.
    cssCodeSplit: false,
    // Served from inside the executable, not over a network; the report's chart is the one large chunk.
    chunkSizeWarningLimit: 600,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    alias: [
      // The ES build's form validation silently passes under Vitest; the CommonJS one works.
      // Only the bare name and its ES entry (where the screens' widgets are imported from):
      // subpaths such as the locale files and the styles keep resolving normally.
      {
        find: /^element-plus(\/es)?$/,
        replacement: fileURLToPath(new URL('./node_modules/element-plus/lib/index.js', import.meta.url)),
      },
    ],
  },
})
