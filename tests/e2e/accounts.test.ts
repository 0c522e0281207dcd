// The accounts screen: list and search, the create dialog's rules and the backend's refusals,
// status changes with their confirm box, password resets; and the administrators' screens
// out of an ordinary user's reach.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  await harness.call('CreateUser', 'olduser', 'olduser1', 'user')
  const users = await harness.call<{ id: number; username: string }[]>('ListUsers', '')
  await harness.call('SetUserStatus', users.find((u) => u.username === 'olduser')!.id, 0)
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const row = (name: string) => page.locator('.el-table__body tr.el-table__row', { hasText: name })
const names = () => page.locator('.el-table__body tr.el-table__row td:first-child').allTextContents()
const cells = async (name: string) => (await row(name).locator('td').allTextContents()).map((t) => t.trim())
const dialog = (title: string) => page.getByRole('dialog', { name: title })
const box = () => page.locator('.el-message-box')
const fieldError = (d: ReturnType<typeof dialog>) => d.locator('.el-form-item__error')

describe('as administrator', () => {
  it('lists every account, oldest first, with role and status tags', async () => {
    await page.goto(harness.url + '/accounts')
    await row('olduser').waitFor()
    expect(await names()).toEqual(['admin', 'clerk', 'olduser'])
    const [adminCells, oldCells] = [await cells('admin'), await cells('olduser')]
    expect(adminCells.slice(0, 3)).toEqual(['admin', '管理员', '启用'])
    expect(adminCells[3]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/)
    expect(adminCells[4]).toBe('重置密码禁用')
    expect(oldCells.slice(0, 3)).toEqual(['olduser', '普通用户', '禁用'])
    expect(oldCells[4]).toBe('重置密码启用')
    expect(await row('olduser').locator('.tag-red').textContent()).toBe('禁用')
    expect(await row('olduser').locator('.link-tag.tag-green').textContent()).toBe('启用')
    await screenshot(page, 'accounts')
  })

  it('searches on Enter and resets to every account', async () => {
    const search = page.getByPlaceholder('用户名搜索')
    await search.fill('  CL ')
    await search.press('Enter')
    await expect.poll(names).toEqual(['clerk'])
    await search.fill('nobody')
    await page.getByRole('button', { name: '查询' }).click()
    await page.getByText('暂无账号').waitFor()
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(names).toEqual(['admin', 'clerk', 'olduser'])
    expect(await search.inputValue()).toBe('')
  })

  it('checks the user name as typed when it loses focus and on saving', async () => {
    await page.getByRole('button', { name: '+ 新增账号' }).click()
    const d = dialog('新增账号')
    await d.waitFor()
    expect(await d.locator('.el-select').textContent()).toContain('普通用户（录入单据、查询库存、打印）')
    await d.getByPlaceholder('3-20 个字符').fill('ab')
    await d.getByPlaceholder('3-20 个字符').blur()
    await expect.poll(() => fieldError(d).allTextContents()).toEqual(['用户名长度需为 3-20 个字符'])
    await d.getByPlaceholder('至少 6 位').fill('12345')
    await d.getByRole('button', { name: '保存' }).click()
    await expect.poll(() => fieldError(d).allTextContents()).toEqual(['用户名长度需为 3-20 个字符', '密码至少 6 位'])
    await screenshot(page, 'accounts-create-rules')
    expect(await names()).toEqual(['admin', 'clerk', 'olduser'])
  })

  it.each([
    { name: '   ', message: '用户名长度需为 3-20 个字符', why: 'three blanks pass the page and not the backend' },
    { name: 'clerk', message: '用户名已存在', why: 'a taken name' },
  ])('keeps the dialog and what was typed when the backend refuses $why', async ({ name, message }) => {
    const d = dialog('新增账号')
    await d.getByPlaceholder('3-20 个字符').fill(name)
    await d.getByPlaceholder('至少 6 位').fill('secret1')
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, 'Error: ' + message).waitFor()
    await expect.poll(() => fieldError(d).count()).toBe(0)
    expect(await d.isVisible()).toBe(true)
    expect(await d.getByPlaceholder('3-20 个字符').inputValue()).toBe(name)
    expect(await d.getByPlaceholder('至少 6 位').inputValue()).toBe('secret1')
  })

  it('creates an administrator with a name of 20 Chinese characters', async () => {
    const name = '一二三四五六七八九十一二三四五六七八九十'
    const d = dialog('新增账号')
    await d.getByPlaceholder('3-20 个字符').fill(name)
    await d.locator('.el-select').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: '管理员（全部权限）' }).click()
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, '账号已创建').waitFor()
    await d.waitFor({ state: 'hidden' })
    await row(name).waitFor()
    expect((await cells(name)).slice(0, 3)).toEqual([name, '管理员', '启用'])
  })

  it('opens the create dialog emptied, with the ordinary role again', async () => {
    await page.getByRole('button', { name: '+ 新增账号' }).click()
    const d = dialog('新增账号')
    await d.waitFor()
    expect(await d.getByPlaceholder('3-20 个字符').inputValue()).toBe('')
    expect(await d.getByPlaceholder('至少 6 位').inputValue()).toBe('')
    expect(await d.locator('.el-select').textContent()).toContain('普通用户')
    await expect.poll(() => fieldError(d).count()).toBe(0)
    await screenshot(page, 'accounts-create')
    await d.getByRole('button', { name: '取消' }).click()
    await d.waitFor({ state: 'hidden' })
  })

  it('refuses to disable the admin account and keeps its status', async () => {
    await row('admin').locator('.link-tag', { hasText: '禁用' }).click()
    await box().getByText('确定禁用账号「admin」吗？').waitFor()
    expect(await box().locator('.el-message-box__title').textContent()).toBe('账号状态')
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, 'Error: admin 管理员账号不可禁用').waitFor()
    expect((await cells('admin'))[2]).toBe('启用')
  })

  it('enables a disabled account after asking, and a cancel changes nothing', async () => {
    await row('olduser').locator('.link-tag', { hasText: '启用' }).click()
    await box().getByText('确定启用账号「olduser」吗？').waitFor()
    await screenshot(page, 'accounts-status-confirm')
    await box().getByRole('button', { name: '取消' }).click()
    await box().waitFor({ state: 'hidden' })
    expect((await cells('olduser'))[2]).toBe('禁用')

    await row('olduser').locator('.link-tag', { hasText: '启用' }).click()
    await box().getByRole('button', { name: '确定' }).click()
    await toast(page, '操作成功').waitFor()
    await expect.poll(async () => (await cells('olduser'))[2]).toBe('启用')
    expect((await cells('olduser'))[4]).toBe('重置密码禁用')
  })

  it('warns about a short new password without calling the backend, then resets it', async () => {
    await row('clerk').locator('.link-tag', { hasText: '重置密码' }).click()
    const d = dialog('重置密码')
    await d.getByText('账号：clerk').waitFor()
    const input = d.getByPlaceholder('请输入新密码（至少 6 位）')
    await input.fill('12345')
    await d.getByRole('button', { name: '确认重置' }).click()
    await toast(page, '新密码至少 6 位').waitFor()
    expect(await d.isVisible()).toBe(true)
    await screenshot(page, 'accounts-reset')

    await input.fill('newpass1')
    await input.press('Enter')
    await toast(page, '密码已重置').waitFor()
    await d.waitFor({ state: 'hidden' })
    // The short one never reached the backend: the old password stopped working only now.
    const logs = await harness.call<{ target: string; detail: string }[]>('ListLogs', { opType: '账号', keyword: '' })
    expect(logs.filter((l) => l.target === 'clerk' && l.detail === '重置密码')).toHaveLength(1)
    await expect(harness.call('Login', 'clerk', 'clerk123')).rejects.toThrow('用户名或密码错误')
  })
})

describe('as ordinary user', () => {
  it.each(['/goods', '/suppliers', '/customers', '/accounts'])('is sent from %s to the inventory', async (address) => {
    await harness.call('Login', 'clerk', 'newpass1')
    await page.goto(harness.url + address)
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(new URL(page.url()).pathname).toBe('/inventory')
    expect(await page.locator('.sidemenu .menu-item').allTextContents()).toEqual(['库存查询', '采购入库', '销售出库', '退货单据', '收款付款', '关于'])
  })
})
