// Stock counts over the harness: goods picked by a scanner and counted by scans and typed
// figures; a goods sold while it was being counted is refused and shown with its new book stock,
// then saved against it; the saved differences, the stock set to the counted figures; a sheet of
// all goods paged, Enter running on to the next page; the count closed to clerks.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page
const ids: Record<string, number> = {}

interface GoodsRow {
  goodsCode: string
  stockNum: number
}
const stock = async (code: string) =>
  (await harness.call<GoodsRow[]>('ListGoods', { keyword: code, categoryId: 0, onlyWarn: false })).find(
    (g) => g.goodsCode === code,
  )!.stockNum

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  const drinks = await harness.call<number>('SaveCategory', 0, '饮料', 0)
  for (const g of [
    goodsRecord({ goodsCode: 'SP001', name: '可乐', unit: '罐', costPrice: 1.5, salePrice: 3, stockNum: 10, categoryId: drinks }),
    goodsRecord({ goodsCode: 'SP002', name: '矿泉水', unit: '瓶', costPrice: 0.8, salePrice: 2, stockNum: 8, categoryId: drinks }),
    goodsRecord({ goodsCode: '6901234567892', name: '笔记本', spec: 'A5', unit: '本', costPrice: 4, salePrice: 6.5, stockNum: 12 }),
  ]) {
    ids[g.goodsCode as string] = (await harness.call<{ id: number }>('SaveGoods', g)).id
  }
  // Enough goods for the sheet of all goods to need three pages of 50.
  for (let i = 1; i <= 110; i++) {
    await harness.call('SaveGoods', goodsRecord({ goodsCode: 'P' + String(i).padStart(3, '0'), name: '签字笔 ' + i, costPrice: 1, stockNum: 5 }))
  }
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const sheetRows = () => page.locator('.count-sheet .el-table__body tr.el-table__row')
const sheetRow = (code: string) => sheetRows().filter({ has: page.locator('td:first-child', { hasText: new RegExp(`^${code}$`) }) })
const countedInput = (code: string) => sheetRow(code).locator('[data-count] input')
const texts = (row: ReturnType<Page['locator']>) => row.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent!.trim()))

async function newCount() {
  await page.goto(harness.url + '/stocktake')
  await page.locator('.pagehead', { hasText: '库存盘点' }).waitFor()
  await page.getByRole('button', { name: '+ 新建盘点' }).click()
  await page.getByRole('button', { name: '开始盘点' }).waitFor()
  expect(new URL(page.url()).pathname).toBe('/stocktake/new')
  expect(await page.locator('.menu-item.active').textContent()).toBe('库存盘点')
}

async function scan(selector: string, code: string) {
  // A scanner types the code and Enter, faster than anyone.
  await page.locator(selector + ' input').click()
  await page.keyboard.type(code, { delay: 5 })
  await page.keyboard.press('Enter')
}

async function waitSheet() {
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
}

describe('a count of goods picked by a scanner', () => {
  it('picks the goods by scanned codes, refusing an unknown code', async () => {
    await newCount()
    await page.locator('.scope-card').getByText('指定商品').click()
    await scan('.scope-code', '6901234567892')
    await scan('.scope-code', 'SP001')
    await scan('.scope-code', 'SP001')
    await toast(page, '商品【可乐】已在盘点范围内').waitFor()
    await scan('.scope-code', 'NOPE')
    await toast(page, '未找到编码为 NOPE 的商品').waitFor()
    await expect.poll(() => page.locator('.picked-goods').allTextContents()).toEqual(['笔记本（6901234567892） ×', '可乐（SP001） ×'])
    await page.getByRole('button', { name: '开始盘点' }).click()
    await waitSheet()
    await expect.poll(() => sheetRows().count()).toBe(2)
    expect(await page.locator('.scope-label').textContent()).toBe('范围：指定商品 · 共 2 个商品')
  })

  it('counts one per scan and takes typed figures, with the differences and their value', async () => {
    for (let i = 0; i < 3; i++) await scan('.scan-input', 'SP001')
    await expect.poll(() => page.locator('.last-scan').textContent()).toBe('可乐（SP001）实盘 3')
    await scan('.scan-input', 'SP002')
    await toast(page, '商品【矿泉水】不在本次盘点范围内').waitFor()
    expect(await countedInput('SP001').inputValue()).toBe('3')
    await countedInput('6901234567892').fill('13')
    await countedInput('6901234567892').press('Enter')
    // Columns: code, name, spec, unit, category, cost, book, counted (input), difference, value.
    expect((await texts(sheetRow('SP001'))).filter((_, i) => i !== 7)).toEqual(['SP001', '可乐', '', '罐', '饮料', '¥1.50', '10', '-7', '¥-10.50'])
    expect((await texts(sheetRow('6901234567892'))).filter((_, i) => i !== 7)).toEqual(['6901234567892', '笔记本', 'A5', '本', '', '¥4.00', '12', '1', '¥4.00'])
    expect(await page.locator('.totals').textContent()).toBe('已盘 2 个商品盘盈 1（¥4.00）盘亏 7（¥10.50）盈亏金额 ¥-6.50')
    await page.getByPlaceholder('备注（选填）').fill('月末盘点')
    await expect.poll(() => page.locator('.el-message').count(), { timeout: 8000 }).toBe(0)
    await screenshot(page, 'count-sheet')
  })

  it('refuses a goods sold while it was counted, shows its new book stock, and saves against it', async () => {
    // A sale at the counter between reading the sheet and saving it.
    await harness.call('CreateSale', { partnerId: 0, remark: '', items: [{ goodsId: ids.SP001, num: 1, price: 3 }] })
    await page.getByRole('button', { name: '保存盘点' }).click()
    const box = page.locator('.el-message-box:visible')
    expect(await box.locator('.el-message-box__message').textContent()).toBe(
      '共盘点 2 个商品，盘盈 1（¥4.00），盘亏 7（¥10.50）。保存后库存将调整为实盘数量，确定保存吗？',
    )
    await box.getByRole('button', { name: '确定' }).click()
    const conflicts = page.locator('.count-conflicts')
    await conflicts.waitFor()
    const lines = await conflicts.locator('.el-table__body tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())),
    )
    // Goods, book as counted against, new book, counted (input), difference, value.
    expect(lines).toEqual([['可乐（SP001）', '10', '9', '', '-6', '¥-9.00']])
    expect(await conflicts.locator('.el-table__body input').inputValue()).toBe('3')
    // Nothing was saved half: the other goods keeps its stock.
    expect(await stock('6901234567892')).toBe(12)
    expect((await harness.call<{ total: number }>('ListStockCountsPage', { keyword: '', startDate: '', endDate: '' }, 1, 20)).total).toBe(0)
    await screenshot(page, 'count-conflicts')

    await conflicts.getByRole('button', { name: '按新账面保存' }).click()
    await toast(page, /^盘点单 PD\d{11} 已保存，库存已按实盘数量调整$/).waitFor()
    await page.locator('.pagehead', { hasText: /^库存盘点$/ }).waitFor()
    expect(new URL(page.url()).pathname).toBe('/stocktake')
    expect(await stock('SP001')).toBe(3)
    expect(await stock('6901234567892')).toBe(13)
  })

  it('lists the saved count with its gain and loss and shows its differences', async () => {
    const row = page.locator('.el-table__body tr.el-table__row').first()
    await expect.poll(async () => (await texts(row)).slice(0, 7)).toEqual([
      expect.stringMatching(/^PD\d{11}$/), '指定商品', '2', '1 / ¥4.00', '6 / ¥9.00', 'admin', expect.stringMatching(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/),
    ])
    await row.getByText('详情').click()
    const detail = page.locator('.count-detail')
    await detail.waitFor()
    const lines = await detail.locator('.el-table__body tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())),
    )
    const byCode = Object.fromEntries(lines.map((l) => [l[1], l.slice(2)]))
    expect(byCode).toEqual({
      SP001: ['可乐', '罐', '9', '3', '-6', '¥1.50', '¥-9.00'],
      '6901234567892': ['笔记本', '本', '12', '13', '+1', '¥4.00', '¥4.00'],
    })
    expect(await detail.locator('.total').textContent()).toBe('盘盈：1（¥4.00）盘亏：6（¥9.00）盈亏金额：¥-5.00')
    expect(await detail.locator('.remark').textContent()).toBe('备注：月末盘点')
    await detail.getByRole('button', { name: '关闭', exact: true }).click()
  })

  it('prints the count as a 库存盘点单 and exports it to the file chosen', async () => {
    const row = page.locator('.el-table__body tr.el-table__row').first()
    const no = (await texts(row))[0]
    // No print service here: the document goes to the system dialog through a frame of its own.
    const printed = page.waitForFunction(
      (n) =>
        [...document.querySelectorAll('iframe:not([sandbox])')]
          .map((f) => (f as HTMLIFrameElement).contentDocument)
          .find((d) => d?.title === n)?.documentElement.outerHTML,
      no,
      { timeout: 6000 },
    )
    await row.getByText('打印').click()
    await toast(page, '未检测到 Lodop 打印服务，已使用系统打印').waitFor()
    const html = String(await (await printed).jsonValue())
    expect(html).toContain('<h1>库存盘点单</h1>')
    expect(html).toContain('<td class="r">9</td><td class="r">3</td><td class="r loss">-6</td><td class="r loss">¥-9.00</td>')
    expect(html).toContain('盈亏金额：<b>¥-5.00</b>')

    const path = join(harness.storage, 'count.csv')
    await harness.queueDialog({ answer: path })
    await row.getByText('导出').click()
    await toast(page, '已导出：' + path).waitFor()
    const csv = readFileSync(path, 'utf8')
    expect(csv).toContain('6901234567892')
    expect(csv).toContain('可乐')
  })

  it('shows the count in the operation log', async () => {
    await page.goto(harness.url + '/logs')
    await page.locator('.filterbar .el-select').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^盘点$/ }).waitFor()
    await page.keyboard.press('Escape')
  })
})

describe('a count of all goods', () => {
  it('pages the sheet from the backend and runs Enter on to the next page', async () => {
    await newCount()
    await page.getByRole('button', { name: '开始盘点' }).click()
    await waitSheet()
    expect(await page.locator('.scope-label').textContent()).toBe('范围：全部商品 · 共 113 个商品')
    expect(await sheetRows().count()).toBe(50)
    const inputs = page.locator('.count-sheet [data-count] input')
    await inputs.nth(48).fill('4')
    await inputs.nth(48).press('Enter')
    await inputs.nth(49).fill('6')
    await inputs.nth(49).press('Enter')
    // The first line of page 2 has the focus once it is loaded.
    await expect.poll(() => page.locator('.el-pager li.is-active').textContent()).toBe('2')
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('[data-count]')?.getAttribute('data-count')))
      .toBe('0')
    await page.keyboard.type('7')
    await page.keyboard.press('Enter')
    expect(await page.locator('.totals').textContent()).toBe('已盘 3 个商品盘盈 3（¥3.00）盘亏 1（¥1.00）盈亏金额 ¥2.00')
    // Back on page 1, the figures entered there are still shown.
    await page.locator('.el-pager li', { hasText: /^\s*1\s*$/ }).click()
    await waitSheet()
    await expect.poll(() => inputs.nth(49).inputValue()).toBe('6')
    await page.getByText('仅看已盘（3）').click()
    await expect.poll(() => sheetRows().count()).toBe(3)
  })

  it('asks before leaving a sheet with figures entered', async () => {
    await page.locator('.menu-item', { hasText: '库存查询' }).click()
    const box = page.locator('.el-message-box:visible')
    expect(await box.locator('.el-message-box__message').textContent()).toBe('盘点尚未保存，离开将丢失已录入的 3 个商品，确定离开吗？')
    await box.getByRole('button', { name: '取消' }).click()
    expect(new URL(page.url()).pathname).toBe('/stocktake/new')
    await page.locator('.menu-item', { hasText: '库存查询' }).click()
    await page.locator('.el-message-box:visible').getByRole('button', { name: '确定' }).click()
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
  })
})

describe('as an ordinary user', () => {
  it('has no count screen', async () => {
    await harness.call('Login', 'clerk', 'clerk123')
    await page.goto(harness.url + '/stocktake')
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(await page.locator('.menu-item', { hasText: '库存盘点' }).count()).toBe(0)
    await harness.call('Login', 'admin', 'secret1')
  })
})
