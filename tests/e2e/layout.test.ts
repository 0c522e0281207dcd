// The main layout: the side menu of each role, the guard's admin rule, the password dialog.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

const path = () => new URL(page.url()).pathname
const menuTitles = () => page.locator('.sidemenu .menu-item').allTextContents()

// The harness holds one session for every client, so logging in through it logs the page in.
async function loginAs(username: string, password: string, address = '/inventory') {
  await harness.call('Login', username, password)
  await page.goto(harness.url + address)
  await page.locator('.user-name', { hasText: username }).waitFor()
}

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

describe('side menu', () => {
  it('shows every entry to an administrator and marks the current one', async () => {
    await loginAs('admin', 'secret1', '/')
    expect(path()).toBe('/inventory')
    expect(await menuTitles()).toEqual([
      '库存查询', '商品档案', '采购入库', '销售出库', '退货单据', '收款付款', '库存盘点', '经营报表', '供应商管理', '客户管理', '账号管理', '操作日志', '系统设置', '关于',
    ])
    await page.locator('.menu-item', { hasText: '操作日志' }).click()
    await page.locator('.pagehead', { hasText: '操作日志' }).waitFor()
    expect(path()).toBe('/logs')
    expect(await page.locator('.menu-item.active').textContent()).toBe('操作日志')
    const listed = page.waitForResponse((r) => r.url().endsWith('/call/InventoryPage'))
    await page.locator('.menu-item', { hasText: '库存查询' }).click()
    await listed
    await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
    await expect.poll(() => page.locator('.brand-logo').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(151)
    await screenshot(page, 'layout')
  })

  it('shows an ordinary user only the open entries', async () => {
    await loginAs('clerk', 'clerk123')
    expect(await menuTitles()).toEqual(['库存查询', '采购入库', '销售出库', '退货单据', '收款付款', '关于'])
  })

  it.each(['/logs', '/goods', '/accounts', '/settings', '/stocktake', '/stocktake/new'])('sends an ordinary user from %s to the inventory', async (address) => {
    await page.goto(harness.url + address)
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(path()).toBe('/inventory')
  })

  it('lets an ordinary user open the screens of the menu', async () => {
    await page.goto(harness.url + '/about')
    await page.locator('.pagehead', { hasText: '关于' }).waitFor()
    expect(path()).toBe('/about')
  })
})

describe('change-password dialog', () => {
  const dialog = () => page.locator('.el-dialog', { hasText: '确认修改' })
  const field = (placeholder: string) => dialog().getByPlaceholder(placeholder)
  const errors = () => dialog().locator('.el-form-item__error').allTextContents()

  async function open() {
    await page.locator('.user-pill').click()
    await page.getByRole('menuitem', { name: '修改密码' }).click()
    await dialog().waitFor()
  }

  it('checks every field on confirmation', async () => {
    await loginAs('admin', 'secret1')
    await open()
    expect(await dialog().locator('.el-dialog__title').textContent()).toBe('修改密码')
    await dialog().getByRole('button', { name: '确认修改' }).click()
    await expect.poll(errors).toEqual(['请输入原密码', '请输入新密码', '请再次输入新密码'])
    await screenshot(page, 'password-dialog')
  })

  it('checks length and match when a field loses focus', async () => {
    await field('至少 6 位').fill('12345')
    await field('至少 6 位').blur()
    await expect.poll(errors).toContain('密码至少 6 位')
    await field('至少 6 位').fill('newpass1')
    await field('请再次输入新密码').fill('newpass2')
    await field('请再次输入新密码').blur()
    await expect.poll(errors).toContain('两次输入的密码不一致')
  })

  it('keeps what was typed after cancel and after a refused change', async () => {
    await dialog().getByRole('button', { name: '取消' }).click()
    await dialog().waitFor({ state: 'hidden' })
    await open()
    expect(await field('至少 6 位').inputValue()).toBe('newpass1')

    await field('请输入原密码').fill('not-the-password')
    await field('请再次输入新密码').fill('newpass1')
    await dialog().getByRole('button', { name: '确认修改' }).click()
    await toast(page, 'Error: 原密码错误').waitFor()
    expect(await dialog().isVisible()).toBe(true)
    expect(await field('请输入原密码').inputValue()).toBe('not-the-password')
  })

  it('changes the password, closes and empties the form', async () => {
    await field('请输入原密码').fill('secret1')
    await dialog().getByRole('button', { name: '确认修改' }).click()
    await toast(page, '密码修改成功').waitFor()
    await dialog().waitFor({ state: 'hidden' })
    await harness.call('Login', 'admin', 'newpass1')
    await open()
    for (const p of ['请输入原密码', '至少 6 位', '请再次输入新密码']) expect(await field(p).inputValue()).toBe('')
    expect(await errors()).toEqual([])
  })
})
