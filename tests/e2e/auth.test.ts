// Set-up, login and logout in Chromium, from a database without accounts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const path = () => new URL(page.url()).pathname

describe('first run', () => {
  it.each(['/', '/login', '/inventory', '/logs', '/nothing'])('sends %s to the set-up screen', async (address) => {
    await page.goto(harness.url + address)
    await page.getByText('创建管理员账号', { exact: true }).waitFor()
    expect(path()).toBe('/setup')
  })

  it('shows the set-up card with admin filled in and refuses a short password', async () => {
    await page.goto(harness.url + '/setup')
    await expect.poll(() => page.getByPlaceholder('3-20 个字符，如 admin').inputValue()).toBe('admin')
    await expect.poll(() => page.locator('img.auth-logo').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(326)
    await screenshot(page, 'setup')
    await page.getByRole('button', { name: '创建并登录' }).click()
    await toast(page, '密码至少 6 位').waitFor()
  })

  it('shows the backend refusing a two-character user name', async () => {
    await page.getByPlaceholder('3-20 个字符，如 admin').fill('ab')
    await page.getByPlaceholder('至少 6 位').fill('secret1')
    await page.getByPlaceholder('请再次输入密码').fill('secret1')
    await page.getByRole('button', { name: '创建并登录' }).click()
    await toast(page, 'Error: 用户名长度需为 3-20 个字符').waitFor()
    expect(path()).toBe('/setup')
  })

  it('creates the administrator on Enter, logs in and leaves no way back', async () => {
    await page.getByPlaceholder('3-20 个字符，如 admin').fill('  admin ')
    const before = await page.evaluate(() => history.length)
    await page.getByPlaceholder('请再次输入密码').press('Enter')
    await toast(page, '管理员账号创建成功').waitFor()
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(path()).toBe('/inventory')
    expect(await page.locator('.user-name').textContent()).toBe('admin')
    expect(await page.evaluate(() => history.length)).toBe(before)

    await page.goto(harness.url + '/setup')
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(path()).toBe('/inventory')
  })
})

describe('logout and login', () => {
  async function openLogout() {
    await page.locator('.user-pill').click()
    await page.getByRole('menuitem', { name: '退出登录' }).click()
    const box = page.locator('.el-message-box')
    await box.getByText('确定退出当前账号吗？').waitFor()
    expect(await box.locator('.el-message-box__title').textContent()).toBe('退出登录')
    return box
  }

  it('asks first, and a cancel keeps the user logged in', async () => {
    const box = await openLogout()
    await screenshot(page, 'logout-confirm')
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    expect(path()).toBe('/inventory')
    expect((await harness.call<{ user: unknown }>('GetBootState')).user).not.toBeNull()
  })

  it('logs out to the login screen on confirmation, replacing the current entry', async () => {
    const box = await openLogout()
    const before = await page.evaluate(() => history.length)
    await box.getByRole('button', { name: '确定' }).click()
    await page.getByText('登录货栈宝').waitFor()
    expect(path()).toBe('/login')
    expect(await page.evaluate(() => history.length)).toBe(before)
    expect((await harness.call<{ user: unknown }>('GetBootState')).user).toBeNull()
    await screenshot(page, 'login')
  })

  it.each(['/', '/inventory', '/settings', '/setup'])('sends %s to login once an account exists', async (address) => {
    await page.goto(harness.url + address)
    await page.getByText('登录货栈宝').waitFor()
    expect(path()).toBe('/login')
  })

  it('keeps the fields and shows the error of a wrong password', async () => {
    await page.getByPlaceholder('请输入用户名').fill('admin')
    await page.getByPlaceholder('请输入密码').fill('wrong-one')
    await page.getByRole('button', { name: '登 录' }).click()
    await toast(page, 'Error: 用户名或密码错误').waitFor()
    expect(await page.getByPlaceholder('请输入用户名').inputValue()).toBe('admin')
    expect(await page.getByPlaceholder('请输入密码').inputValue()).toBe('wrong-one')
    expect(path()).toBe('/login')
  })

  it('warns about an empty password without asking the backend', async () => {
    await page.getByPlaceholder('请输入密码').fill('')
    await page.getByPlaceholder('请输入用户名').press('Enter')
    await toast(page, '请输入用户名和密码').waitFor()
  })

  it('logs in on Enter and then keeps the user away from /login', async () => {
    await page.getByPlaceholder('请输入密码').fill('secret1')
    await page.getByPlaceholder('请输入密码').press('Enter')
    await toast(page, '登录成功').waitFor()
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(path()).toBe('/inventory')

    await page.goto(harness.url + '/login')
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(path()).toBe('/inventory')
  })
})
