// The end-to-end suite: Chromium against the harness binary, one harness per test file.
import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vitest/config'

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url))

export default defineConfig({
  root: here('../tests/e2e'),
  resolve: {
    // The suite lives outside frontend/; its one dependency comes from frontend's node_modules.
    alias: { 'playwright-core': here('./node_modules/playwright-core') },
  },
  test: {
    include: ['**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
