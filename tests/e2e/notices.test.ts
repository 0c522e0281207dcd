// The third-party notices as the about screen shows them: the file the build writes into the
// bundle, served by the same door as the pages and shown in the screen's frame.
import { afterAll, beforeAll, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness({ inMemory: true })
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

it('shows the notices of the bundled npm packages and the C++ libraries', async () => {
  await page.goto(harness.url + '/about')
  await page.getByText('第三方软件声明', { exact: true }).click()
  const frame = page.frameLocator('.el-dialog iframe')
  // The pages' own packages, read from the production tree at build time, and the
  // LGPL library's note on replacing its DLL.
  await expect.poll(() => frame.locator('body').innerText(), { timeout: 10_000 }).toMatch(/^vue 3\.\d+\.\d+ \(MIT\)$/m)
  const text = await frame.locator('body').innerText()
  expect(text).toMatch(/^element-plus \S+ \(MIT\)$/m)
  expect(text).toContain('libcrypt-2.dll beside tallybarn.exe')
  // A development tool is never bundled, so it has no notice.
  expect(text).not.toMatch(/^vitest /m)
  await screenshot(page, 'about-notices')
})
