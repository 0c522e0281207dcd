// The operation log screen over a seeded log: newest first, tags, the kind and text filters,
// reset, paging.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  await harness.setClock('2024-03-15 09:00:00')
  await harness.call('CreateAdmin', 'boss', 'secret1')
  await harness.call('Login', 'boss', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  // 22 failed logins put the log over one page.
  for (let i = 0; i < 22; i++) {
    await harness.setClock(`2024-03-15 10:${String(i).padStart(2, '0')}:00`)
    await harness.call('Login', 'ghost', 'whatever').catch(() => undefined)
  }
  await harness.setClock('2024-03-15 11:00:00')
  await harness.call('Login', 'boss', 'secret1')
  await harness.call('SaveSettings', { warehouseName: '一号仓', printTitle: '出入库单' })
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const rows = () => page.locator('.el-table__body tr.el-table__row')
const cells = async (index: number) => (await rows().nth(index).locator('td').allTextContents()).map((t) => t.trim())
const total = () => page.locator('.el-pagination__total').textContent()
const keyword = () => page.getByPlaceholder('按目标、详情搜索')

async function chooseKind(current: string, option: string) {
  await page.locator('.filterbar .el-select', { hasText: current }).click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: option }).click()
}

describe('operation log', () => {
  it('lists the newest rows first with their kind and result tags', async () => {
    await page.goto(harness.url + '/logs')
    await rows().first().waitFor()
    await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
    expect(await page.locator('.pagehead').textContent()).toBe('操作日志仅保留最近 3 个月，过期自动清理')
    expect(await total()).toBe('共 27 条')
    expect(await cells(0)).toEqual(['2024-03-15 11:00:00', 'boss', '设置', '基础设置', '保存仓库名称与打印抬头', '成功'])
    expect(await cells(2)).toEqual(['2024-03-15 10:21:00', 'ghost', '登录', 'ghost', '用户不存在', '失败'])
    const tags = (i: number) => rows().nth(i).locator('.tag')
    expect(await tags(0).nth(0).getAttribute('class')).toContain('tag-blue')
    expect(await tags(0).nth(1).getAttribute('class')).toContain('tag-green')
    expect(await tags(2).nth(1).getAttribute('class')).toContain('tag-red')
    expect(await tags(2).nth(1).evaluate((el) => getComputedStyle(el).color)).toBe('rgb(220, 38, 38)')
    expect(await rows().count()).toBe(20)
    await screenshot(page, 'logs')

    await page.locator('.el-pager li', { hasText: '2' }).click()
    await expect.poll(() => rows().count()).toBe(7)
    expect(await cells(6)).toEqual(['2024-03-15 09:00:00', 'boss', '账号', 'boss', '创建初始管理员账号', '成功'])
  })

  it('offers the kinds the log held when the screen opened', async () => {
    await page.locator('.filterbar .el-select').click()
    await expect
      .poll(() => page.locator('.el-select-dropdown__item:visible').allTextContents())
      .toEqual(['全部操作类型', '登录', '设置', '账号'])
    await page.keyboard.press('Escape')
  })

  it('filters by kind and by a text in the target, detail or operator', async () => {
    await chooseKind('全部操作类型', '账号')
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(() => rows().count()).toBe(2)
    expect((await cells(0))[4]).toBe('新增账号，角色：普通用户')

    await chooseKind('账号', '全部操作类型')
    // "boss" stands only in the operator column of the settings row.
    await keyword().fill('boss')
    await keyword().press('Enter')
    await expect.poll(total).toBe('共 5 条')
    expect((await cells(0)).slice(1, 4)).toEqual(['boss', '设置', '基础设置'])
  })

  it('resets both filters and lists everything again', async () => {
    await chooseKind('全部操作类型', '登录')
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(total).toBe('共 2 条')
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(total).toBe('共 27 条')
    expect(await keyword().inputValue()).toBe('')
    expect(await page.locator('.filterbar .el-select').textContent()).toBe('全部操作类型')
  })

  it('shows a kind written meanwhile in the table, in the dropdown only once reopened', async () => {
    await harness.call('SaveCategory', 0, '饮料', 0)
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(total).toBe('共 28 条')
    expect((await cells(0))[2]).toBe('分类')
    await page.locator('.filterbar .el-select').click()
    expect(await page.locator('.el-select-dropdown__item:visible').allTextContents()).not.toContain('分类')
    await page.keyboard.press('Escape')
    await page.reload()
    await page.locator('.filterbar .el-select').click()
    await expect.poll(() => page.locator('.el-select-dropdown__item:visible').allTextContents()).toContain('分类')
  })
})
