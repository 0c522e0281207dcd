// The inventory screen over seeded goods: figures, low-stock marks, filters, paging, export.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord as goods, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  const drinks = await harness.call<number>('SaveCategory', 0, '饮料', 0)
  const office = await harness.call<number>('SaveCategory', 0, '办公', 0)
  const seeded = [
    goods({ goodsCode: 'SP001', name: '笔记本电脑', spec: '14 英寸 16G/512G', unit: '台', costPrice: 4999, salePrice: 6499, stockNum: 25, warnStock: 10, categoryId: office }),
    goods({ goodsCode: 'SP002', name: '可乐', spec: '330ml', unit: '罐', costPrice: 1.5, salePrice: 3, stockNum: 5, warnStock: 5, categoryId: drinks }),
    goods({ goodsCode: 'SP003', name: '口香糖', unit: '盒', costPrice: 2, salePrice: 4, stockNum: 0, warnStock: 0 }),
    goods({ goodsCode: 'SP004', name: '散装大米', unit: '斤', costPrice: 3.2, salePrice: 4.5, stockNum: 2.5, warnStock: 1 }),
    goods({ goodsCode: 'SP005', name: '矿泉水', spec: '550ml', unit: '瓶', costPrice: 0.8, salePrice: 2, stockNum: 3, warnStock: 12, categoryId: drinks }),
  ]
  for (let i = 1; i <= 20; i++) {
    const n = String(100 + i)
    seeded.push(goods({ goodsCode: 'SP' + n, name: '签字笔 ' + n, unit: '支', costPrice: 1, salePrice: 2, stockNum: 100, warnStock: 5, categoryId: office }))
  }
  for (const g of seeded) await harness.call('SaveGoods', g)
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const rows = {
  all: () => page.locator('.el-table__body tr.el-table__row'),
  codes: () => page.locator('.el-table__body tr.el-table__row td:first-child').allTextContents(),
  byName: (name: string) => page.locator('.el-table__body tr.el-table__row', { hasText: name }),
}
const cells = async (name: string) => (await rows.byName(name).locator('td').allTextContents()).map((t) => t.trim())

async function choose(current: string, option: string) {
  await page.locator('.filterbar .el-select', { hasText: current }).click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: option }).click()
}

describe('as administrator', () => {
  it('lists the goods with money, quantities and low-stock marks', async () => {
    await page.goto(harness.url + '/inventory')
    await rows.byName('笔记本电脑').waitFor()
    await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
    expect(await cells('笔记本电脑')).toEqual([
      'SP001', '笔记本电脑', '14 英寸 16G/512G', '台', '¥4,999.00', '¥6,499.00', '25', '10', '¥124,975.00', '¥162,475.00', '正常', '流水',
    ])
    expect(await cells('散装大米')).toEqual(['SP004', '散装大米', '', '斤', '¥3.20', '¥4.50', '2.5', '1', '¥8.00', '¥11.25', '正常', '流水'])

    const low = rows.byName('可乐')
    expect(await low.locator('.status-cell .tag').textContent()).toBe('库存不足')
    expect(await low.locator('.status-cell .tag').getAttribute('class')).toContain('tag-red')
    const stock = low.locator('td').nth(6).locator('span')
    expect(await stock.getAttribute('class')).toContain('text-red')
    expect(await stock.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(220, 38, 38)')

    const noThreshold = rows.byName('口香糖')
    expect(await noThreshold.locator('.status-cell .tag').textContent()).toBe('正常')
    expect(await noThreshold.locator('.text-red').count()).toBe(0)
    await screenshot(page, 'inventory')
  })

  it('pages 20 rows at a time', async () => {
    expect(await rows.all().count()).toBe(20)
    expect(await page.locator('.el-pagination__total').textContent()).toBe('共 25 条')
    await page.locator('.el-pager li', { hasText: '2' }).click()
    await expect.poll(rows.codes).toEqual(['SP116', 'SP117', 'SP118', 'SP119', 'SP120'])
  })

  it('searches by keyword on Enter and falls back to the last page that exists', async () => {
    await page.getByPlaceholder('商品名称 / 编码搜索').fill('sp00')
    await page.getByPlaceholder('商品名称 / 编码搜索').press('Enter')
    await expect.poll(rows.codes).toEqual(['SP001', 'SP002', 'SP003', 'SP004', 'SP005'])
    expect((await page.locator('.el-pager li.is-active').textContent())?.trim()).toBe('1')
  })

  it('filters by category and by low stock only when asked to', async () => {
    await page.getByPlaceholder('商品名称 / 编码搜索').fill('')
    await choose('全部分类', '饮料')
    await choose('全部状态', '仅看库存预警')
    // Changing the dropdowns alone does not reload.
    expect(await rows.codes()).toEqual(['SP001', 'SP002', 'SP003', 'SP004', 'SP005'])
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(rows.codes).toEqual(['SP002', 'SP005'])
    expect(await page.locator('.el-table__body .status-cell .tag').allTextContents()).toEqual(['库存不足', '库存不足'])

    await choose('饮料', '全部分类')
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(rows.codes).toEqual(['SP002', 'SP005'])
  })

  it('resets every filter and lists everything again', async () => {
    await page.getByPlaceholder('商品名称 / 编码搜索').fill('可乐')
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(() => page.locator('.el-pagination__total').textContent()).toBe('共 25 条')
    expect(await page.getByPlaceholder('商品名称 / 编码搜索').inputValue()).toBe('')
    expect(await page.locator('.filterbar .el-select').allTextContents()).toEqual(['全部分类', '全部状态'])
  })

  it('shows nothing for a cancelled export and the error of a failed one', async () => {
    await harness.queueDialog({ answer: '' })
    await page.getByRole('button', { name: '导出CSV' }).click()
    await expect.poll(async () => (await harness.dialogs()).length).toBe(1)
    await harness.queueDialog({ fail: '无法打开文件对话框' })
    await page.getByRole('button', { name: '导出CSV' }).click()
    await toast(page, 'Error: 无法打开文件对话框').waitFor()
    expect(await toast(page, '已导出').count()).toBe(0)
  })

  it('exports every goods record to the chosen file', async () => {
    const target = join(harness.storage, '库存')
    await harness.queueDialog({ answer: target })
    await page.getByPlaceholder('商品名称 / 编码搜索').fill('可乐')
    await page.getByPlaceholder('商品名称 / 编码搜索').press('Enter')
    await page.getByRole('button', { name: '导出CSV' }).click()
    await toast(page, `已导出：${target}.csv`).waitFor()
    const [shown] = (await harness.dialogs()).slice(-1)
    expect(shown).toMatchObject({ kind: 'save', title: '导出库存数据' })
    expect(existsSync(target + '.csv')).toBe(true)
    const lines = readFileSync(target + '.csv', 'utf8').trimEnd().split('\n')
    expect(lines).toHaveLength(26)
    expect(lines[2]).toBe('SP002,可乐,330ml,罐,5,5,1.50,3,7.50,15,库存不足')
  })
})

describe('as ordinary user', () => {
  it('sees the inventory without the export button', async () => {
    await harness.call('Login', 'clerk', 'clerk123')
    await page.goto(harness.url + '/inventory')
    await page.locator('.user-name', { hasText: 'clerk' }).waitFor()
    await expect.poll(() => page.locator('.el-pagination__total').textContent()).toBe('共 25 条')
    expect(await page.getByRole('button', { name: '导出CSV' }).count()).toBe(0)
    expect(await page.getByRole('button', { name: '查询' }).count()).toBe(1)
  })
})
