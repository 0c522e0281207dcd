// The widget set's own texts in simplified Chinese on the screens that show them: the date
// picker's calendar, the pager's total, a picker's empty text and a confirm box's buttons. Each
// widget is imported by the screen that draws it, so each must still find the page's locale.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord, launchBrowser, newPage, startHarness, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('SavePartner', 'customer', { id: 0, name: '张三便利店', contact: '', phone: '', address: '', remark: '' })
  await harness.call('SaveGoods', goodsRecord({ goodsCode: 'SP001', name: '可乐', stockNum: 10 }))
  browser = await launchBrowser()
  page = await newPage(browser)
  await page.goto(harness.url + '/sale')
  await page.locator('.pagehead', { hasText: '销售出库' }).waitFor()
  await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

describe('the widget texts', () => {
  it('shows the date range calendar in Chinese', async () => {
    await page.locator('.filterbar .el-date-editor').click()
    const panel = page.locator('.el-date-range-picker:visible')
    await panel.waitFor()
    const headers = (await panel.locator('.el-date-range-picker__header').allTextContents()).map((t) => t.trim())
    expect(headers).toHaveLength(2)
    for (const h of headers) expect(h).toMatch(/^\d{4} 年\s*\d{1,2} 月$/)
    const weekdays = (await panel.locator('.el-date-table').first().locator('th').allTextContents()).map((t) => t.trim())
    expect(weekdays).toEqual(['日', '一', '二', '三', '四', '五', '六'])
    await page.keyboard.press('Escape')
    await panel.waitFor({ state: 'hidden' })
  })

  it('reads the pager total in Chinese', async () => {
    expect((await page.locator('.el-pagination__total').textContent())?.trim()).toBe('共 0 条')
  })

  it('shows a picker without matches in Chinese', async () => {
    await page.getByRole('button', { name: '+ 新增出库单' }).click()
    const dialog = page.locator('.el-dialog:visible')
    await dialog.locator('.partner-pick').click()
    await page.keyboard.type('没有这个客户')
    const empty = page.locator('.el-select-dropdown__empty:visible')
    await expect.poll(async () => (await empty.textContent())?.trim()).toBe('无匹配数据')
    await page.keyboard.press('Escape')
    await dialog.getByRole('button', { name: '取消' }).click()
    await dialog.waitFor({ state: 'hidden' })
  })

  it('labels a confirm box without own button texts in Chinese', async () => {
    await page.locator('.user-pill').click()
    await page.locator('.el-dropdown-menu__item:visible', { hasText: '退出登录' }).click()
    const box = page.locator('.el-message-box:visible')
    await box.waitFor()
    const buttons = (await box.locator('.el-message-box__btns button').allTextContents()).map((t) => t.trim())
    expect(buttons).toEqual(['取消', '确定'])
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
  })
})
