// Returns over the harness: a sale returned in part from its details (returnable per line, the
// stock put back, several partial returns), printed as a 退货单; a purchase return refused beyond
// the stock; the return list and its deletion; a sale with returns that cannot be deleted.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { join } from 'node:path'
import { SCREENSHOTS, goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

const partner = (name: string) => ({ id: 0, name, contact: '', phone: '', address: '', remark: '' })
const ids: Record<string, number> = {}
let saleNo = ''
let purchaseNo = ''

interface GoodsRow {
  goodsCode: string
  stockNum: number
}
const stock = async (code: string) =>
  (await harness.call<GoodsRow[]>('ListGoods', { keyword: code, categoryId: 0, onlyWarn: false })).find(
    (g) => g.goodsCode === code,
  )!.stockNum
const noQuery = { keyword: '', partnerId: 0, startDate: '', endDate: '', orderId: 0 }

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  const customer = await harness.call<{ id: number }>('SavePartner', 'customer', partner('张三便利店'))
  const supplier = await harness.call<{ id: number }>('SavePartner', 'supplier', partner('华联批发'))
  for (const g of [
    goodsRecord({ goodsCode: 'SP001', name: '可乐', unit: '罐', costPrice: 1.5, salePrice: 3, stockNum: 20 }),
    goodsRecord({ goodsCode: 'SP002', name: '矿泉水', unit: '瓶', costPrice: 0.8, salePrice: 2, stockNum: 10 }),
  ]) {
    ids[g.goodsCode as string] = (await harness.call<{ id: number }>('SaveGoods', g)).id
  }
  // Cola twice on one sale: each line has its own returnable quantity.
  saleNo = (
    await harness.call<{ orderNo: string }>('CreateSale', {
      partnerId: customer.id,
      remark: '',
      items: [
        { goodsId: ids.SP001, num: 5, price: 3 },
        { goodsId: ids.SP002, num: 2, price: 2 },
        { goodsId: ids.SP001, num: 1, price: 2.8 },
      ],
    })
  ).orderNo
  purchaseNo = (
    await harness.call<{ orderNo: string }>('CreatePurchase', {
      partnerId: supplier.id,
      remark: '',
      items: [{ goodsId: ids.SP002, num: 10, price: 0.8 }],
    })
  ).orderNo
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

// The screen's own list: the dialogs' tables come after it.
const rows = () => page.locator('.tbl-card').first().locator('.el-table__body tr.el-table__row')
const details = () => page.locator('.el-dialog:visible', { hasText: '打印单据' })
const form = () => page.locator('.return-editor')
const formLine = (i: number) => form().locator('.el-table__body tr.el-table__row').nth(i)
const backInput = (i: number) => form().locator(`[data-back="${i}"] input`)
const cellTexts = (row: ReturnType<Page['locator']>) =>
  row.locator('td').evaluateAll((tds) => tds.map((td) => td.textContent!.trim()))

async function open(address: string, heading: string) {
  await page.goto(harness.url + address)
  await page.locator('.pagehead', { hasText: heading }).waitFor()
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
}

async function openReturnForm(address: string, heading: string, orderNo: string) {
  await open(address, heading)
  await rows().filter({ hasText: orderNo }).getByText('详情').click()
  await details().waitFor()
  await details().getByRole('button', { name: '退货', exact: true }).click()
  await form().waitFor()
}

async function saveReturn() {
  await form().getByRole('button', { name: '保存退货' }).click()
}

describe('a sale return', () => {
  it('opens from the sale details with each line sold, returned and returnable', async () => {
    await openReturnForm('/sale', '销售出库', saleNo)
    expect(await form().locator('.el-dialog__title').textContent()).toBe(`销售退货 · 原单 ${saleNo}`)
    // Columns: #, code, name, unit, sold, returned, returnable, (quantity, price: inputs), amount.
    const lines = await Promise.all([0, 1, 2].map(async (i) => (await cellTexts(formLine(i))).slice(0, 7)))
    expect(lines).toEqual([
      ['1', 'SP001', '可乐', '罐', '5', '0', '5'],
      ['2', 'SP002', '矿泉水', '瓶', '2', '0', '2'],
      ['3', 'SP001', '可乐', '罐', '1', '0', '1'],
    ])
    // The refund price starts at the price sold for.
    expect(await formLine(2).locator('td').nth(8).locator('input').inputValue()).toBe('2.80')
    expect(await form().getByRole('button', { name: '保存退货' }).isVisible()).toBe(true)
  })

  it('asks for a quantity before it calls anything', async () => {
    await saveReturn()
    await toast(page, '请至少添加一条退货明细').waitFor()
    expect((await harness.call<{ total: number }>('ListSaleReturnsPage', noQuery, 1, 20)).total).toBe(0)
  })

  it('returns part of it: Enter moves on, the stock comes back, the details list the return', async () => {
    await backInput(0).fill('2')
    await backInput(0).press('Enter')
    // The focus went on to the next line's quantity.
    expect(await page.evaluate(() => document.activeElement?.closest('[data-back]')?.getAttribute('data-back'))).toBe('1')
    await backInput(2).fill('1')
    await backInput(2).blur()
    const price = formLine(0).locator('td').nth(8).locator('input')
    await price.fill('2.5')
    await price.blur()
    await form().getByPlaceholder('退货原因 / 备注（选填）').fill('包装破损')
    expect(await form().locator('.total b').textContent()).toBe('¥7.80')
    await expect.poll(() => page.locator('.el-message').count(), { timeout: 6000 }).toBe(0)
    await screenshot(page, 'return-form')
    await saveReturn()
    await toast(page, /^退货单 XT\d{11} 已保存，库存已增加$/).waitFor()
    await form().waitFor({ state: 'hidden' })
    expect(await stock('SP001')).toBe(20 - 6 + 3)
    await expect.poll(() => details().locator('.returns').textContent()).toMatch(/^退货记录：\s*XT\d{11}（2 个商品，¥7.80）$/)
  })

  it('counts what came back on the next return of the same sale', async () => {
    await details().getByRole('button', { name: '退货', exact: true }).click()
    await form().waitFor()
    await expect.poll(async () => (await cellTexts(formLine(0))).slice(4, 7)).toEqual(['5', '2', '3'])
    expect((await cellTexts(formLine(2))).slice(4, 7)).toEqual(['1', '1', '0'])
    // The line returned in full takes no more.
    expect(await backInput(2).isDisabled()).toBe(true)
    await form().getByRole('button', { name: '全部可退' }).click()
    expect(await backInput(0).inputValue()).toBe('3')
    expect(await backInput(1).inputValue()).toBe('2')
    await backInput(1).fill('')
    await backInput(1).blur()
    await saveReturn()
    // The first return's toast may still be showing: this one names the newest return.
    const listed = () => harness.call<{ rows: { returnNo: string }[] }>('ListSaleReturnsPage', noQuery, 1, 20)
    await expect.poll(async () => (await listed()).rows.length).toBe(2)
    await toast(page, `退货单 ${(await listed()).rows[0].returnNo} 已保存，库存已增加`).waitFor()
    expect(await stock('SP001')).toBe(20)
    expect(await stock('SP002')).toBe(10 - 2 + 10)
    await details().getByRole('button', { name: '关闭', exact: true }).click()
  })

  it('refuses to delete the sale while it has returns, naming them', async () => {
    const returns = await harness.call<{ rows: { returnNo: string }[] }>('ListSaleReturnsPage', noQuery, 1, 20)
    const numbers = returns.rows.map((r) => r.returnNo)
    expect(numbers).toHaveLength(2)
    await rows().filter({ hasText: saleNo }).getByText('删除').click()
    await page.locator('.el-message-box:visible').getByRole('button', { name: '确定' }).click()
    // The list answers the newest first; the message names the returns as the backend found them.
    const refusal = await toast(page, /^Error: 该单据已有退货单 /).textContent()
    expect(refusal?.trim()).toMatch(/^Error: 该单据已有退货单 XT\d{11}、XT\d{11}，请先删除退货单$/)
    for (const no of numbers) expect(refusal).toContain(no)
  })
})

describe('the return list', () => {
  it('lists the sale returns with the order they return goods of, and prints one as a 退货单', async () => {
    await open('/returns', '退货单据')
    await expect.poll(() => rows().count()).toBe(2)
    const [newest] = (await harness.call<{ rows: { returnNo: string }[] }>('ListSaleReturnsPage', noQuery, 1, 20)).rows
    const oldest = (await cellTexts(rows().nth(1))).slice(0, 5)
    expect(oldest).toEqual([expect.stringMatching(/^XT\d{11}$/), saleNo, '张三便利店', '2', '¥7.80'])
    expect((await cellTexts(rows().first()))[0]).toBe(newest.returnNo)

    // No print service here: the document goes to the system dialog through a frame of its own.
    const no = (await cellTexts(rows().nth(1)))[0]
    const printed = page.waitForFunction(
      (n) =>
        [...document.querySelectorAll('iframe:not([sandbox])')]
          .map((f) => (f as HTMLIFrameElement).contentDocument)
          .find((d) => d?.title === n)?.documentElement.outerHTML,
      no,
      { timeout: 6000 },
    )
    await rows().nth(1).getByText('打印').click()
    await toast(page, '未检测到 Lodop 打印服务，已使用系统打印').waitFor()
    const html = String(await (await printed).jsonValue())
    expect(html).toContain('<h1>销售退货单</h1>')
    expect(html).toContain(`原单号：<b>${saleNo}</b>`)
    expect(html).toContain('客户：<b>张三便利店</b>')
    expect(html).toContain('<td>SP001</td><td>可乐</td><td></td><td class="c">罐</td><td class="r">2</td><td class="r">¥2.50</td><td class="r">¥5.00</td>')
    expect(html).toContain('退款金额：<b>¥7.80</b>')
    expect(html).toContain('备注：包装破损')
    const sheet = await browser.newPage({ viewport: { width: 794, height: 1123 } })
    await sheet.setContent(html)
    await sheet.screenshot({ path: join(SCREENSHOTS, 'return-print.png'), animations: 'disabled' })
    await sheet.close()
  })

  it('shows one return with its lines', async () => {
    await rows().nth(1).getByText('详情').click()
    const dialog = page.locator('.return-detail')
    await dialog.waitFor()
    expect(await dialog.locator('.meta').textContent()).toMatch(
      new RegExp(`^客户：张三便利店\u3000原单号：${saleNo}\u3000制单人：admin\u3000 退货时间：\\d{4}-`),
    )
    const lines = await dialog
      .locator('.el-table__body tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())))
    expect(lines).toEqual([
      ['1', 'SP001', '可乐', '', '罐', '2', '¥2.50', '¥5.00'],
      ['2', 'SP001', '可乐', '', '罐', '1', '¥2.80', '¥2.80'],
    ])
    await dialog.getByRole('button', { name: '关闭', exact: true }).click()
  })

  it('deletes a sale return and takes its goods out of stock again', async () => {
    const before = await stock('SP001')
    await rows().first().getByText('删除').click()
    const box = page.locator('.el-message-box:visible')
    expect(await box.locator('.el-message-box__title').textContent()).toBe('删除退货单')
    await box.getByRole('button', { name: '确定' }).click()
    await toast(page, '退货单已删除').waitFor()
    await expect.poll(() => rows().count()).toBe(1)
    expect(await stock('SP001')).toBe(before - 3)
  })
})

describe('a purchase return', () => {
  it('shows the stock now beside what the purchase brought', async () => {
    await openReturnForm('/purchase', '采购入库', purchaseNo)
    expect(await form().locator('.el-dialog__title').textContent()).toBe(`采购退货 · 原单 ${purchaseNo}`)
    // Columns: #, code, name, unit, bought, returned, returnable, stock now.
    expect((await cellTexts(formLine(0))).slice(0, 8)).toEqual(['1', 'SP002', '矿泉水', '瓶', '10', '0', '10', '18'])
  })

  it('is refused by the backend beyond the stock a sale left meanwhile, and saves nothing', async () => {
    // A sale at the counter while the form is open: of the 18 shown, 8 are left.
    await harness.call('CreateSale', { partnerId: 0, remark: '', items: [{ goodsId: ids.SP002, num: 10, price: 2 }] })
    await backInput(0).fill('10')
    await backInput(0).blur()
    await saveReturn()
    await toast(page, 'Error: 库存不足拦截：商品【矿泉水】当前库存 8，本次退货 10').waitFor()
    expect(await form().isVisible()).toBe(true)
    expect(await stock('SP002')).toBe(8)
    expect((await harness.call<{ total: number }>('ListPurchaseReturnsPage', noQuery, 1, 20)).total).toBe(0)
    await form().getByRole('button', { name: '取消', exact: true }).click()
  })

  it('notes a line beyond the stock it shows and stops before calling, then takes what there is', async () => {
    await details().getByRole('button', { name: '退货', exact: true }).click()
    await form().waitFor()
    await expect.poll(async () => (await cellTexts(formLine(0)))[7]).toBe('8')
    await backInput(0).fill('9')
    await backInput(0).blur()
    expect(await form().locator('.short-note').textContent()).toBe(' 当前库存 8，不足 ')
    await saveReturn()
    await toast(page, /^库存不足拦截：商品【矿泉水】当前库存 8，本次退货 9$/).waitFor()
    expect((await harness.call<{ total: number }>('ListPurchaseReturnsPage', noQuery, 1, 20)).total).toBe(0)
    await backInput(0).fill('8')
    await backInput(0).blur()
    await saveReturn()
    await toast(page, /^退货单 CT\d{11} 已保存，库存已扣减$/).waitFor()
    expect(await stock('SP002')).toBe(0)
  })
})

describe('as an ordinary user', () => {
  it('finds the returns in the menu, without the delete link, and can return goods of a sale', async () => {
    await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
    await harness.call('Login', 'clerk', 'clerk123')
    await open('/returns', '退货单据')
    await expect.poll(() => rows().count()).toBe(1)
    expect((await cellTexts(rows().first())).at(-1)).toBe('详情打印')
    await page.getByText('采购退货', { exact: true }).click()
    await expect.poll(() => new URL(page.url()).searchParams.get('kind')).toBe('purchaseReturn')
    await expect.poll(() => rows().count()).toBe(1)
    await openReturnForm('/sale', '销售出库', saleNo)
    await backInput(1).fill('1')
    await backInput(1).blur()
    await saveReturn()
    await toast(page, /^退货单 XT\d{11} 已保存，库存已增加$/).waitFor()
    await harness.call('Login', 'admin', 'secret1')
  })
})

describe('the operation log', () => {
  // Four returns made (three of the sale, one of the purchase), one of them deleted.
  it('offers the kind 退货 in its filter and lists the returns under it', async () => {
    await open('/logs', '操作日志')
    await page.locator('.filterbar .el-select').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^退货$/ }).click()
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(() => page.locator('.el-pagination__total').textContent()).toBe('共 5 条')
    const details = await rows().locator('td:nth-child(5)').allTextContents()
    expect(details.map((d) => d.trim())).toContain('删除销售退货单')
    expect(details.some((d) => d.includes(`原单 ${saleNo}`))).toBe(true)
  })
})
