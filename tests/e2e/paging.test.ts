// Lists paged in the backend, over a few hundred goods and more orders than the full lists
// hold: the true totals, the last pages, the page kept or moved on a reload, and the order
// dialog's picker searching the backend as the user types or scans.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

const GOODS = 300
const ORDERS = 1030
const code = (i: number) => 'G' + String(i).padStart(3, '0')
const ids: Record<string, number> = {}

beforeAll(async () => {
  // A thousand orders commit one by one; on tmpfs that takes seconds instead of minutes.
  harness = await startHarness({ inMemory: true })
  await harness.setClock('2024-03-15 09:00:00')
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('SavePartner', 'supplier', {
    id: 0,
    name: '华联批发',
    contact: '',
    phone: '',
    address: '',
    remark: '',
  })
  const csv = join(harness.storage, 'goods.csv')
  const lines = ['商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注']
  // Every tenth goods is at its warning threshold.
  for (let i = 1; i <= GOODS; i++) lines.push(`${code(i)},商品 ${i},,个,1,2,${i % 10 ? 0 : 5},,`)
  writeFileSync(csv, lines.join('\n') + '\n')
  await harness.queueDialog({ answer: csv })
  await harness.call('ImportGoodsCSV')
  for (const g of await harness.call<{ id: number; goodsCode: string }[]>('ListGoods', {})) ids[g.goodsCode] = g.id
  await harness.call('SetGoodsStatus', ids[code(260)], 0)
  for (let i = 0; i < ORDERS; i += 10) {
    await Promise.all(
      Array.from({ length: Math.min(10, ORDERS - i) }, () =>
        harness.call('CreatePurchase', {
          partnerId: 0,
          remark: '',
          items: [{ goodsId: ids[code(1)], num: 1, price: 1 }],
        }),
      ),
    )
  }
  browser = await launchBrowser()
  page = await newPage(browser)
}, 300_000)

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const rows = () => page.locator('.el-table__body tr.el-table__row')
const firstCells = async () => (await rows().locator('td:nth-child(1 of :not(.el-table-column--selection))').allTextContents()).map((t) => t.trim())
const totalText = () => page.locator('.el-pagination__total').textContent()
const currentPage = async () => (await page.locator('.el-pager li.is-active').textContent())?.trim()

async function open(address: string, heading: string) {
  await page.goto(harness.url + address)
  await page.locator('.pagehead', { hasText: heading }).waitFor()
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
}

// Clicks through the pager's numbers, which show only the pages near the current one, to page n.
async function toPage(n: number) {
  for (;;) {
    const shown = (await page.locator('.el-pager li.number').allTextContents()).map(Number)
    if (shown.includes(n)) break
    const nearest = shown.reduce((best, p) => (Math.abs(p - n) < Math.abs(best - n) ? p : best))
    await page.locator('.el-pager li.number').nth(shown.indexOf(nearest)).click()
    await expect.poll(currentPage).toBe(String(nearest))
  }
  const shown = (await page.locator('.el-pager li.number').allTextContents()).map(Number)
  await page.locator('.el-pager li.number').nth(shown.indexOf(n)).click()
  await expect.poll(currentPage).toBe(String(n))
}

describe('order and log screens', () => {
  it('page through every order, newest number first, past the thousand', async () => {
    await open('/purchase', '采购入库')
    expect(await totalText()).toBe(`共 ${ORDERS} 条`)
    // Past the 999th of a day the newest still lead: RK…1030 above RK…999.
    await expect.poll(async () => (await firstCells()).slice(0, 2)).toEqual(['RK202403151030', 'RK202403151029'])
    await toPage(52)
    await expect
      .poll(firstCells)
      .toEqual(Array.from({ length: 10 }, (_, i) => 'RK20240315' + String(10 - i).padStart(3, '0')))
    await screenshot(page, 'purchase-last-page')
  })

  it('keeps the page on a reload that still reaches it and moves back when the list got shorter', async () => {
    await toPage(2)
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(async () => (await firstCells())[0]).toBe('RK202403151010')
    expect(await currentPage()).toBe('2')
    await toPage(52)
    // "RK202403151" matches the orders 100 to 199 and 1000 to 1030: 131 orders, 7 pages.
    await page.getByPlaceholder('入库单号搜索').fill('RK202403151')
    await page.getByPlaceholder('入库单号搜索').press('Enter')
    await expect.poll(totalText).toBe('共 131 条')
    expect(await currentPage()).toBe('7')
    await expect.poll(firstCells).toEqual(Array.from({ length: 11 }, (_, i) => 'RK20240315' + (110 - i)))
    // Paging keeps the filter the list was loaded with, whatever has been typed since.
    await page.getByPlaceholder('入库单号搜索').fill('')
    await toPage(1)
    await expect.poll(async () => (await firstCells())[0]).toBe('RK202403151030')
    expect(await totalText()).toBe('共 131 条')
  })

  it('show the true number of log rows', async () => {
    await open('/logs', '操作日志')
    const { total } = await harness.call<{ total: number }>('ListLogsPage', { opType: '', keyword: '' }, 1, 20)
    expect(total).toBeGreaterThan(ORDERS)
    expect(await totalText()).toBe(`共 ${total} 条`)
    await toPage(Math.ceil(total / 20))
    // The oldest row of all: the administrator's creation.
    await expect.poll(async () => (await rows().last().locator('td').nth(3).textContent())?.trim()).toBe('admin')
  })
})

describe('inventory and goods screens', () => {
  it('page through every goods and move back when only the low ones are asked for', async () => {
    await open('/inventory', '库存查询')
    expect(await totalText()).toBe(`共 ${GOODS} 条`)
    await toPage(15)
    await expect.poll(async () => (await firstCells()).at(-1)).toBe(code(300))
    await page.locator('.filterbar .el-select', { hasText: '全部状态' }).click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: '仅看库存预警' }).click()
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(totalText).toBe('共 30 条')
    expect(await currentPage()).toBe('2')
    await expect.poll(firstCells).toEqual(Array.from({ length: 10 }, (_, i) => code(210 + i * 10)))
  })

  it('pages the goods catalogue by code', async () => {
    await open('/goods', '商品档案')
    expect(await totalText()).toBe(`共 ${GOODS} 条`)
    await toPage(8)
    await expect.poll(async () => (await firstCells())[0]).toBe(code(141))
  })
})

describe('the order dialog goods picker', () => {
  const editor = () => page.locator('.el-dialog:visible', { hasText: '保存并' })
  const line = (i: number) => editor().locator(`[data-line="${i}"]`)
  const options = () => page.locator('.el-select-dropdown__item:visible')

  it('searches the backend as the user types and shows disabled goods unchoosable', async () => {
    await open('/purchase', '采购入库')
    await page.getByRole('button', { name: '+ 新增入库单' }).click()
    await line(0).locator('.el-select__wrapper').click()
    // Opened with nothing typed: the first goods by code, a bounded number of them.
    await expect.poll(async () => (await options().first().textContent())?.trim()).toBe('商品 1（G001）库存 1030')
    await page.keyboard.type('G26')
    // No goods has this very code: the codes that begin with it, by code; G026 contains no "G26".
    await expect
      .poll(async () => (await options().allTextContents()).map((t) => t.replace(/库存.*/, '').trim()))
      .toEqual(Array.from({ length: 10 }, (_, i) => `商品 ${260 + i}（G${260 + i}）`))
    expect(await options().first().getAttribute('class')).toContain('is-disabled')
    await options().nth(1).click()
    await expect.poll(() => line(0).locator('.el-select__wrapper').textContent()).toBe('商品 261（G261）')
    await page.keyboard.press('Escape')
  })

  it('picks a scanned code on Enter and keeps each line’s label and stock whatever is searched next', async () => {
    await editor().getByRole('button', { name: '+ 添加商品' }).click()
    await line(1).locator('.el-select__wrapper').click()
    // A scanner types and presses Enter faster than any search.
    await page.keyboard.type(code(299), { delay: 0 })
    await page.keyboard.press('Enter')
    await expect.poll(() => line(1).locator('.el-select__wrapper').textContent()).toBe('商品 299（G299）')
    await editor().getByRole('button', { name: '+ 添加商品' }).click()
    await line(2).locator('.el-select__wrapper').click()
    await page.keyboard.type('商品 1')
    await expect.poll(async () => (await options().first().textContent())?.trim()).toBe('商品 1（G001）库存 1030')
    expect(await line(0).locator('.el-select__wrapper').textContent()).toBe('商品 261（G261）')
    expect(await line(1).locator('.el-select__wrapper').textContent()).toBe('商品 299（G299）')
    await page.keyboard.press('Escape')
    await line(1).locator('.el-select__wrapper').click()
    await expect
      .poll(async () => (await page.locator('.el-select-dropdown__item.is-selected:visible').textContent())?.trim())
      .toBe('商品 299（G299）库存 0')
    await screenshot(page, 'picker-search')
  })
})
