// The business report over a seeded week with the harness clock fixed: the quick periods, the
// figure cards, the chart, the three tables, the export's file, and the screen closed to clerks.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord as goods, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

const partner = (name: string) => ({
  id: 0,
  name,
  contact: '',
  phone: '',
  address: '',
  remark: '',
})
const line = (goodsId: number, num: number, price: number) => ({
  goodsId,
  num,
  price,
})

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  const save = async (g: Record<string, unknown>) => (await harness.call<{ id: number }>('SaveGoods', goods(g))).id
  const cola = await save({
    goodsCode: 'SP001',
    name: '可乐',
    unit: '罐',
    costPrice: 2,
    salePrice: 5,
    stockNum: 100,
  })
  const water = await save({
    goodsCode: 'SP002',
    name: '矿泉水',
    unit: '瓶',
    costPrice: 0,
    salePrice: 4,
    stockNum: 100,
  })
  await save({
    goodsCode: 'SP003',
    name: '礼盒',
    unit: '盒',
    costPrice: 30,
    salePrice: 60,
    stockNum: 5,
  })
  const boss = (await harness.call<{ id: number }>('SavePartner', 'customer', partner('王老板'))).id

  const sale = async (now: string, customer: number, items: ReturnType<typeof line>[]) => {
    await harness.setClock(now)
    await harness.call('CreateSale', {
      partnerId: customer,
      remark: '',
      items,
    })
  }
  await sale('2024-02-20 10:00:00', 0, [line(cola, 4, 1)]) // last month, below cost
  await sale('2024-03-08 10:00:00', boss, [line(cola, 2, 5)]) // this month, last week
  await sale('2024-03-11 09:00:00', boss, [line(cola, 3, 5)]) // Monday
  await sale('2024-03-12 14:00:00', 0, [line(water, 2, 4)])
  await harness.setClock('2024-03-13 11:00:00')
  await harness.call('CreatePurchase', {
    partnerId: 0,
    remark: '',
    items: [line(cola, 10, 2)],
  })
  await sale('2024-03-15 09:30:00', boss, [line(cola, 1, 5), line(water, 1, 4)])
  // Friday 15 March 2024 is "today" for the whole file.
  await harness.setClock('2024-03-15 18:00:00')
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const range = () =>
  page.locator('.filterbar .el-range-input').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))
const card = (key: string) => page.locator(`[data-card="${key}"]`)
const cardTexts = async (key: string) => [
  (await card(key).locator('.card-value').textContent())?.trim(),
  (await card(key).locator('.card-note').textContent())?.trim(),
]
const tableRows = (table: string) =>
  page
    .locator(`[data-table="${table}"] .el-table__body tr.el-table__row`)
    .evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent!.trim())))

async function pick(label: string) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/call/SalesReport'))
  await page.locator('.filterbar .el-radio-button', { hasText: label }).click()
  await answered
  await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
}

describe('as administrator', () => {
  it('opens on this month, up to today, from the menu entry after the stock screens', async () => {
    await page.goto(harness.url + '/inventory')
    // The main frame is fetched behind the first screen: read the menu once it is drawn.
    await page.locator('.sidemenu .menu-item', { hasText: '经营报表' }).waitFor()
    const menu = await page.locator('.sidemenu .menu-item').allTextContents()
    expect(menu.indexOf('经营报表')).toBe(menu.indexOf('库存盘点') + 1)
    const answered = page.waitForResponse((r) => r.url().endsWith('/call/SalesReport'))
    await page.locator('.menu-item', { hasText: '经营报表' }).click()
    await answered
    await page.locator('.pagehead', { hasText: '经营报表' }).waitFor()
    expect(new URL(page.url()).pathname).toBe('/reports')
    expect(await page.locator('.el-radio-button.is-active').textContent()).toBe('本月')
    expect(await range()).toEqual(['2024-03-01', '2024-03-15'])
    await expect.poll(() => cardTexts('sales')).toEqual(['¥42.00', '销售单数 4'])
  })

  it.each([
    {
      label: '今日',
      expected: ['2024-03-15', '2024-03-15'],
      sales: ['¥9.00', '销售单数 1'],
    },
    {
      label: '上月',
      expected: ['2024-02-01', '2024-02-29'],
      sales: ['¥4.00', '销售单数 1'],
    },
    {
      label: '本年',
      expected: ['2024-01-01', '2024-03-15'],
      sales: ['¥46.00', '销售单数 5'],
    },
    {
      label: '本周',
      expected: ['2024-03-11', '2024-03-15'],
      sales: ['¥32.00', '销售单数 3'],
    },
  ])('$label sets its period and reports it', async ({ label, expected, sales }) => {
    await pick(label)
    expect(await range()).toEqual(expected)
    await expect.poll(() => cardTexts('sales')).toEqual(sales)
  })

  it('shows the week in the cards, the chart and the tables', async () => {
    // Still on this week from the case before.
    expect(await cardTexts('purchases')).toEqual(['¥20.00', '采购单数 1'])
    // Four colas at cost 2; water has no cost price.
    expect(await cardTexts('profit')).toEqual(['¥24.00', '毛利率 75.0%'])
    expect(await card('profit').locator('.card-value').getAttribute('class')).not.toContain('text-red')
    expect(await cardTexts('idle')).toEqual(['1', '有库存、本期无销售'])
    expect(await page.locator('.estimate-note').textContent()).toBe('净额：销售（采购）减去本期退货，退货按退货日期计入；毛利按商品当前成本价估算')

    expect(await tableRows('goods')).toEqual([
      ['1', 'SP001', '可乐', '罐', '4', '¥20.00', '¥12.00'],
      ['2', 'SP002', '矿泉水', '瓶', '3', '¥12.00', '¥12.00'],
    ])
    expect(await tableRows('customers')).toEqual([
      ['1', '王老板', '2', '¥24.00'],
      ['2', '散客', '1', '¥8.00'],
    ])
    expect(await tableRows('idle')).toEqual([['SP003', '礼盒', '5', '¥150.00']])

    const canvas = page.locator('.report-chart canvas').first()
    await canvas.waitFor()
    const box = (await canvas.boundingBox())!
    expect(box.width).toBeGreaterThan(600)
    expect(box.height).toBeGreaterThan(200)
    // Something is drawn: the canvas is not one flat colour.
    const colours = await canvas.evaluate((c: HTMLCanvasElement) => {
      const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data
      const seen = new Set<number>()
      for (let i = 0; i < data.length; i += 4 * 97) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2])
      return seen.size
    })
    expect(colours).toBeGreaterThan(5)
    // Hovering on Monday, the first day, shows its figures in yuan.
    await page.mouse.move(box.x + box.width * 0.08, box.y + box.height * 0.6)
    const tip = page.locator('.report-chart div', { hasText: '2024-03-11' }).last()
    await expect.poll(() => tip.textContent()).toContain('销售额　¥15.00')
    expect(await tip.textContent()).toContain('采购额　¥0.00')
    await screenshot(page, 'reports-week')
    await page.mouse.move(0, 0)
  })

  it('marks a loss in red: last month sold below cost', async () => {
    await pick('上月')
    expect(await cardTexts('profit')).toEqual(['¥-4.00', '毛利率 -100.0%'])
    const value = card('profit').locator('.card-value')
    expect(await value.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(220, 38, 38)')
    const profitCell = page.locator('[data-table="goods"] .el-table__body tr.el-table__row td').nth(6).locator('span')
    expect(await profitCell.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(220, 38, 38)')
  })

  it('shows the empty text and a dash for the margin of a day without sales', async () => {
    await harness.setClock('2024-04-02 09:00:00')
    await page.reload()
    await page.locator('.pagehead', { hasText: '经营报表' }).waitFor()
    await pick('今日')
    expect(await range()).toEqual(['2024-04-02', '2024-04-02'])
    expect(await cardTexts('profit')).toEqual(['¥0.00', '毛利率 —'])
    expect(await page.locator('[data-table="goods"] .empty-tip').textContent()).toBe('暂无数据')
    expect(await page.locator('[data-table="customers"] .empty-tip').textContent()).toBe('暂无数据')
    // Every goods in stock is idle on a day without sales, the dearest stock first.
    expect((await tableRows('idle')).map((r) => r[1])).toEqual(['可乐', '礼盒', '矿泉水'])
    await screenshot(page, 'reports-empty')
    await harness.setClock('2024-03-15 18:00:00')
  })

  it('exports the report on screen to the chosen file', async () => {
    await page.reload()
    await page.locator('.pagehead', { hasText: '经营报表' }).waitFor()
    await pick('本周')
    const target = join(harness.storage, '本周报表')
    await harness.queueDialog({ answer: target })
    await page.getByRole('button', { name: '导出CSV' }).click()
    await toast(page, `已导出：${target}.csv`).waitFor()
    const [shown] = (await harness.dialogs()).slice(-1)
    expect(shown).toMatchObject({
      kind: 'save',
      title: '导出经营报表',
      defaultName: '经营报表-2024-03-11至2024-03-15.csv',
      filters: [{ name: 'CSV 文件 (*.csv)', pattern: '*.csv' }],
    })
    const text = readFileSync(target + '.csv', 'utf8')
    expect(text.startsWith('\uFEFF经营报表,2024-03-11 至 2024-03-15\n')).toBe(true)
    const lines = text.split('\n')
    expect(lines).toContain('32,3,20,1,8,24,1')
    expect(lines).toContain('SP001,可乐,罐,4,20,12')
    expect(lines).toContain('散客,1,8')
    expect(lines).toContain('SP003,礼盒,5,150')
    const logs = await harness.call<{ opType: string; target: string; detail: string }[]>('ListLogs', {
      opType: '',
      keyword: '',
    })
    expect(logs[0]).toMatchObject({
      opType: '报表',
      target: '经营报表',
      detail: '导出 CSV，2024-03-11 至 2024-03-15',
    })
  })

  it('reports sales net of their returns and the counts as a line of their own', async () => {
    const [monday] = await harness.call<{ id: number }[]>('ListSales', {
      keyword: '',
      partnerId: 0,
      startDate: '2024-03-11',
      endDate: '2024-03-11',
    })
    const sheet = await harness.call<{ lines: { lineId: number }[] }>('GetSaleReturnSheet', monday.id)
    await harness.call('CreateSaleReturn', {
      orderId: monday.id,
      remark: '',
      items: [{ lineId: sheet.lines[0].lineId, num: 1, price: 5 }],
    })
    const [box] = await harness.call<{ id: number }[]>('ListGoods', { keyword: 'SP003', categoryId: 0, onlyWarn: false })
    await harness.call('SaveStockCount', {
      remark: '',
      scope: '指定商品',
      items: [{ goodsId: box.id, bookNum: 5, countedNum: 4 }],
    })
    await page.reload()
    await page.locator('.pagehead', { hasText: '经营报表' }).waitFor()
    // The screen opens on this month. 42 sold, 5 of it returned; the returned cola no longer counts in the cost of sales.
    await expect.poll(() => cardTexts('sales')).toEqual(['¥37.00', '销售单数 4，退货 1 单 ¥5.00'])
    expect(await cardTexts('profit')).toEqual(['¥27.00', '毛利率 73.0%'])
    const counts = await page.locator('[data-line="counts"]').textContent()
    expect(counts).toBe('盘点损益盘盈 ¥0.00盘亏 ¥30.00净额 ¥-30.00本期 1 次盘点，按成本价计，不计入毛利')
    await screenshot(page, 'reports-net')
  })
})

describe('as ordinary user', () => {
  it('has no menu entry and is sent away from /reports', async () => {
    await harness.call('Login', 'clerk', 'clerk123')
    await page.goto(harness.url + '/reports')
    await page.locator('.pagehead', { hasText: '库存查询' }).waitFor()
    expect(new URL(page.url()).pathname).toBe('/inventory')
    expect(await page.locator('.sidemenu .menu-item').allTextContents()).not.toContain('经营报表')
  })
})
