// One goods' movements (商品流水) over the harness, opened from the inventory and the goods
// screens: every kind of document in time order with its partner, quantity in or out and the
// balance after it, from the stock the goods was created with to the stock it has now; a deleted
// document gone from the list; paging from the newest page; the CSV export.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page
let folder = ''
const numbers: string[] = []

const partner = (name: string) => ({ id: 0, name, contact: '', phone: '', address: '', remark: '' })

beforeAll(async () => {
  harness = await startHarness()
  folder = mkdtempSync(join(tmpdir(), 'tallybarn-movements-'))
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  const customer = await harness.call<{ id: number }>('SavePartner', 'customer', partner('张三便利店'))
  const supplier = await harness.call<{ id: number }>('SavePartner', 'supplier', partner('华联批发'))
  const cola = (await harness.call<{ id: number }>('SaveGoods', goodsRecord({ goodsCode: 'SP001', name: '可乐', unit: '罐', costPrice: 1.5, stockNum: 5 }))).id
  const pen = (await harness.call<{ id: number }>('SaveGoods', goodsRecord({ goodsCode: 'SP002', name: '签字笔', unit: '支', costPrice: 1, stockNum: 0 }))).id

  const at = (time: string) => harness.setClock('2024-03-15 ' + time)
  await at('09:00:00')
  const purchase = await harness.call<{ id: number; orderNo: string }>('CreatePurchase', { partnerId: supplier.id, remark: '', items: [{ goodsId: cola, num: 10, price: 1.5 }] })
  await at('10:00:00')
  const sale = await harness.call<{ id: number; orderNo: string }>('CreateSale', { partnerId: customer.id, remark: '', items: [{ goodsId: cola, num: 4, price: 3 }] })
  await at('11:00:00')
  // A sale deleted later: its movement goes with it.
  const gone = await harness.call<{ id: number }>('CreateSale', { partnerId: customer.id, remark: '', items: [{ goodsId: cola, num: 3, price: 3 }] })
  await at('12:00:00')
  const saleSheet = await harness.call<{ lines: { lineId: number }[] }>('GetSaleReturnSheet', sale.id)
  const saleReturn = await harness.call<{ returnNo: string }>('CreateSaleReturn', { orderId: sale.id, remark: '', items: [{ lineId: saleSheet.lines[0].lineId, num: 1, price: 3 }] })
  await at('13:00:00')
  const purchaseSheet = await harness.call<{ lines: { lineId: number }[] }>('GetPurchaseReturnSheet', purchase.id)
  const purchaseReturn = await harness.call<{ returnNo: string }>('CreatePurchaseReturn', { orderId: purchase.id, remark: '', items: [{ lineId: purchaseSheet.lines[0].lineId, num: 2, price: 1.5 }] })
  await at('14:00:00')
  const count = await harness.call<{ countNo: string }>('SaveStockCount', { remark: '', scope: '指定商品', items: [{ goodsId: cola, bookNum: 7, countedNum: 6 }] })
  await harness.call('DeleteSale', gone.id)
  numbers.push(purchase.orderNo, sale.orderNo, saleReturn.returnNo, purchaseReturn.returnNo, count.countNo)

  // 45 purchases of one pen each: three pages of 20.
  for (let i = 0; i < 45; i++) {
    await at(`15:${String(i).padStart(2, '0')}:00`)
    await harness.call('CreatePurchase', { partnerId: supplier.id, remark: '', items: [{ goodsId: pen, num: 1, price: 1 }] })
  }
  await harness.setClock(null)
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
  if (folder) rmSync(folder, { recursive: true, force: true })
})

const dialog = () => page.locator('.goods-movements')
const movementRows = () =>
  dialog()
    .locator('.el-table__body tr.el-table__row')
    .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())))
const summary = () => dialog().locator('.summary').textContent()

async function openFrom(address: string, heading: string, name: string) {
  await page.goto(harness.url + address)
  await page.locator('.pagehead', { hasText: heading }).waitFor()
  await page.locator('.el-table__body tr.el-table__row', { hasText: name }).getByText('流水').click()
  await dialog().waitFor()
  await expect.poll(() => dialog().locator('.el-loading-mask:visible').count()).toBe(0)
}

describe('the movements of one goods', () => {
  it('lists every kind of document in time order with the balance after each, from the inventory', async () => {
    await openFrom('/inventory', '库存查询', '可乐')
    expect(await dialog().locator('.el-dialog__title').textContent()).toBe('商品流水 · 可乐（SP001）')
    await expect.poll(movementRows).toEqual([
      ['2024-03-15 09:00:00', '采购入库', numbers[0], '华联批发', '+10', '', '15'],
      ['2024-03-15 10:00:00', '销售出库', numbers[1], '张三便利店', '', '-4', '11'],
      ['2024-03-15 12:00:00', '销售退货', numbers[2], '张三便利店', '+1', '', '12'],
      ['2024-03-15 13:00:00', '采购退货', numbers[3], '华联批发', '', '-2', '10'],
      ['2024-03-15 14:00:00', '盘点', numbers[4], '—', '', '-1', '9'],
    ])
    // The last balance is the stock the inventory shows.
    expect(await summary()).toMatch(/^期初库存：5\s*当前库存：9\s*单位：罐\s*共 5 条流水/)
    await screenshot(page, 'movements')
  })

  it('exports the movements as CSV to the file chosen', async () => {
    const path = join(folder, 'cola.csv')
    await harness.queueDialog({ answer: path })
    await dialog().getByRole('button', { name: '导出CSV' }).click()
    await toast(page, '已导出：' + path).waitFor()
    const lines = readFileSync(path, 'utf8').replace(/^\uFEFF/, '').trim().split(/\r?\n/)
    // A heading, then one line per movement in the order shown.
    expect(lines.length).toBeGreaterThanOrEqual(6)
    const body = lines.slice(-5)
    numbers.forEach((no, i) => expect(body[i]).toContain(no))
    expect(body[4]).toMatch(/,9(\.00)?$/)
  })

  it('opens a long list at its newest page and pages back to the first', async () => {
    await page.keyboard.press('Escape')
    await openFrom('/goods', '商品档案', '签字笔')
    expect(await summary()).toMatch(/^期初库存：0\s*当前库存：45\s*单位：支\s*共 45 条流水/)
    await expect.poll(async () => (await movementRows()).map((r) => r[6])).toEqual(['41', '42', '43', '44', '45'])
    expect(await dialog().locator('.el-pager li.is-active').textContent()).toBe('3')
    await dialog().locator('.el-pager li', { hasText: /^\s*1\s*$/ }).click()
    await expect.poll(async () => (await movementRows()).length).toBe(20)
    expect((await movementRows())[0]).toEqual(['2024-03-15 15:00:00', '采购入库', expect.stringMatching(/^RK\d{11}$/), '华联批发', '+1', '', '1'])
  })
})
