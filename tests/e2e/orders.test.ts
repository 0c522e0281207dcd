// The purchase and sale screens over the harness: the save checks in their order, stock after a
// save and a deletion, details, deletion by administrators, keyboard entry with scanned codes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, toast, goodsRecord, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page

const partner = (name: string) => ({ id: 0, name, contact: '', phone: '', address: '', remark: '' })

interface GoodsRow { id: number; goodsCode: string; stockNum: number }
const ids: Record<string, number> = {}
const stock = async (code: string) =>
  (await harness.call<GoodsRow[]>('ListGoods', { keyword: code, categoryId: 0, onlyWarn: false })).find((g) => g.goodsCode === code)!
    .stockNum

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
  await harness.call('SavePartner', 'supplier', partner('华联批发'))
  await harness.call('SavePartner', 'customer', partner('张三便利店'))
  await harness.call('SavePartner', 'customer', partner('李四超市'))
  for (const g of [
    goodsRecord({ goodsCode: 'SP001', name: '可乐', spec: '330ml', unit: '罐', costPrice: 1.5, salePrice: 3, stockNum: 5 }),
    goodsRecord({ goodsCode: 'SP002', name: '矿泉水', spec: '550ml', unit: '瓶', costPrice: 0.8, salePrice: 2, stockNum: 40 }),
    goodsRecord({ goodsCode: 'SP003', name: '旧款饼干', costPrice: 2, salePrice: 4, stockNum: 9 }),
    goodsRecord({ goodsCode: '6901234567892', name: '笔记本', spec: 'A5', unit: '本', costPrice: 4, salePrice: 6.5, stockNum: 12 }),
  ]) {
    const saved = await harness.call<{ id: number }>('SaveGoods', g)
    ids[g.goodsCode as string] = saved.id
  }
  await harness.call('SetGoodsStatus', ids.SP003, 0)
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

const editor = () => page.locator('.el-dialog:visible', { hasText: '保存并' })
const line = (i: number) => editor().locator(`[data-line="${i}"]`)
const rows = () => page.locator('.el-table__body tr.el-table__row')
const visibleOption = (text: string) => page.locator('.el-select-dropdown__item:visible', { hasText: text })

async function open(address: string, heading: string) {
  await page.goto(harness.url + address)
  await page.locator('.pagehead', { hasText: heading }).waitFor()
  await page.locator('.el-loading-mask').waitFor({ state: 'hidden' })
}

async function openCreate(button: string) {
  const goodsLoaded = page.waitForResponse((r) => r.url().endsWith('/call/SearchGoods'))
  await page.getByRole('button', { name: button }).click()
  await goodsLoaded
  await editor().waitFor()
}

async function pickPartner(name: string) {
  await editor().locator('.partner-pick').click()
  await visibleOption(name).click()
}

// An option of line i's own dropdown (its input names the list its options' ids start with):
// every picker shows the same search, and a line's dropdown may still be fading out when the
// next line's opens.
async function lineOption(i: number, text: string) {
  const list = await line(i).locator('[data-pick] input').getAttribute('aria-controls')
  return page.locator(`.el-select-dropdown__item[id^="${list}-"]:visible`, { hasText: text })
}

async function pickGoods(i: number, query: string, label: string) {
  await line(i).locator('.el-select__wrapper').click()
  await page.keyboard.type(query)
  await (await lineOption(i, label)).click()
}

// A screenshot of the screen at rest: list loaded, toasts gone.
async function restingScreenshot(name: string) {
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
  await expect.poll(() => page.locator('.el-message').count(), { timeout: 6000 }).toBe(0)
  await screenshot(page, name)
}

const quantity = (i: number) => line(i).locator('[data-qty] input')

async function setQuantity(i: number, value: string) {
  await quantity(i).fill(value)
  await quantity(i).blur()
}

async function save() {
  await editor().getByRole('button', { name: /^保存并/ }).click()
}

// The picker's option of a goods, read from the open dropdown of line `i`.
async function optionText(i: number, query: string) {
  await line(i).locator('.el-select__wrapper').click()
  await page.keyboard.type(query)
  // The options follow the typing once the backend has answered the search.
  const first = page.locator('.el-select-dropdown__item:visible').first()
  await expect.poll(async () => (await first.textContent())?.toLowerCase()).toContain(query.toLowerCase())
  const text = (await first.textContent())?.trim()
  await page.keyboard.press('Escape')
  return text
}

describe('purchase screen', () => {
  it('checks the new order in order and stores nothing until it passes', async () => {
    await open('/purchase', '采购入库')
    expect(await page.locator('.empty-tip').textContent()).toBe('暂无单据')
    await openCreate('+ 新增入库单')
    expect(await editor().locator('.el-dialog__title').textContent()).toBe('新增采购入库单')
    await save()
    await toast(page, '请选择供应商').waitFor()
    await pickPartner('华联批发')
    await save()
    await toast(page, '请至少添加一条商品明细').waitFor()
    await pickGoods(0, '可乐', '可乐（SP001）')
    await quantity(0).fill('')
    await quantity(0).blur()
    await save()
    await toast(page, '商品数量必须大于 0').waitFor()
    expect(await harness.call('ListPurchases', { keyword: '', partnerId: 0, startDate: '', endDate: '' })).toEqual([])
  })

  it('saves with the cost price as default and raises the stock shown in the picker', async () => {
    await setQuantity(0, '10')
    expect(await line(0).locator('.c-price input').inputValue()).toBe('1.50')
    await editor().getByRole('button', { name: '+ 添加商品' }).click()
    await pickGoods(1, 'SP002', '矿泉水（SP002）')
    await setQuantity(1, '3')
    await editor().getByPlaceholder('备注（选填）').fill('月初进货')
    expect(await editor().locator('.total b').textContent()).toBe('¥17.40')
    await save()
    const saved = toast(page, /单据 RK\d{11} 已保存，库存已增加/)
    await saved.waitFor()
    await editor().waitFor({ state: 'hidden' })
    expect(await stock('SP001')).toBe(15)
    await expect.poll(async () => (await rows().first().locator('td').allTextContents()).map((t) => t.trim())).toEqual([
      expect.stringMatching(/^RK\d{11}$/), '华联批发', '2', '¥17.40', '¥0.00', 'admin', expect.stringMatching(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/), '详情打印删除',
    ])
    await restingScreenshot('purchase')
    await openCreate('+ 新增入库单')
    expect(await optionText(0, 'SP001')).toBe('可乐（SP001）库存 15')
    await editor().getByRole('button', { name: '取消', exact: true }).click()
  })

  it('shows the details of an order', async () => {
    await rows().first().getByText('详情').click()
    const details = page.locator('.el-dialog:visible', { hasText: '打印单据' })
    await details.waitFor()
    const no = (await rows().first().locator('td').first().textContent())!.trim()
    expect(await details.locator('.el-dialog__title').textContent()).toBe(no)
    expect(await details.locator('.meta').textContent()).toMatch(/^供应商：华联批发\u3000制单人：admin\u3000 入库时间：\d{4}-/)
    const cells = await details.locator('.el-table__body tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim())),
    )
    expect(cells).toEqual([
      ['1', 'SP001', '可乐', '330ml', '罐', '10', '¥1.50', '¥15.00'],
      ['2', 'SP002', '矿泉水', '550ml', '瓶', '3', '¥0.80', '¥2.40'],
    ])
    expect(await details.locator('.total').textContent()).toBe('合计金额：¥17.40')
    expect(await details.locator('.remark').textContent()).toBe('备注：月初进货')
    await screenshot(page, 'order-details')
    await details.getByRole('button', { name: '关闭', exact: true }).click()
  })

  it('refuses to delete a purchase whose goods were sold meanwhile, then deletes it', async () => {
    const [order] = await harness.call<{ id: number; orderNo: string }[]>('ListPurchases', { keyword: '', partnerId: 0, startDate: '', endDate: '' })
    const sale = await harness.call<{ id: number }>('CreateSale', { partnerId: 0, remark: '', items: [{ goodsId: ids.SP001, num: 8, price: 3 }] })
    await rows().first().getByText('删除').click()
    const box = page.locator('.el-message-box:visible')
    expect(await box.locator('.el-message-box__title').textContent()).toBe('删除单据')
    expect(await box.locator('.el-message-box__message').textContent()).toBe(`确定删除单据 ${order.orderNo} 吗？删除后库存将自动回退。`)
    await box.getByRole('button', { name: '取消', exact: true }).click()
    await box.waitFor({ state: 'hidden' })
    expect(await stock('SP001')).toBe(7)

    await rows().first().getByText('删除').click()
    await page.locator('.el-message-box:visible').getByRole('button', { name: '确定' }).click()
    await toast(page, 'Error: 商品【可乐】当前库存 7，不足以回退入库数量 10').waitFor()
    await harness.call('DeleteSale', sale.id)

    await rows().first().getByText('删除').click()
    await page.locator('.el-message-box:visible').getByRole('button', { name: '确定' }).click()
    await toast(page, '单据已删除').waitFor()
    await page.locator('.empty-tip', { hasText: '暂无单据' }).waitFor()
    expect(await stock('SP001')).toBe(5)
    await openCreate('+ 新增入库单')
    expect(await optionText(0, 'SP001')).toBe('可乐（SP001）库存 5')
    await editor().getByRole('button', { name: '取消', exact: true }).click()
  })
})

describe('sale screen', () => {
  it('counts the lines of one goods together, warns and blocks before any call', async () => {
    await open('/sale', '销售出库')
    await openCreate('+ 新增出库单')
    expect(await editor().locator('.muted').textContent()).toBe('出库保存后自动扣减库存，库存不足将拦截')
    await pickPartner('张三便利店')
    await pickGoods(0, '可乐', '可乐（SP001）')
    expect(await line(0).locator('.c-price input').inputValue()).toBe('3.00')
    await setQuantity(0, '5')
    expect(await line(0).locator('.short-note').count()).toBe(0)
    await editor().getByRole('button', { name: '+ 添加商品' }).click()
    await pickGoods(1, 'SP001', '可乐（SP001）')
    // 5 then 1 of a stock of 5: the second line tips it.
    await line(1).locator('.short-note').waitFor()
    expect(await line(1).locator('.short-note').textContent()).toBe(' 当前库存 5，不足 ')
    expect(await line(0).locator('.short-note').count()).toBe(0)
    await screenshot(page, 'sale-shortage')
    await save()
    await toast(page, '库存不足拦截：商品【可乐】当前库存 5，本次出库 6').waitFor()
    expect(await harness.call('ListSales', { keyword: '', partnerId: 0, startDate: '', endDate: '' })).toEqual([])

    await setQuantity(0, '4')
    await expect.poll(() => line(1).locator('.short-note').count()).toBe(0)
    await save()
    await toast(page, /单据 CK\d{11} 已保存，库存已扣减/).waitFor()
    expect(await stock('SP001')).toBe(0)
    const [order] = await harness.call<{ id: number }[]>('ListSales', { keyword: '', partnerId: 0, startDate: '', endDate: '' })
    const stored = await harness.call<{ items: { goodsId: number; num: number }[] }>('GetSale', order.id)
    expect(stored.items.map((i) => [i.goodsId, i.num])).toEqual([[ids.SP001, 4], [ids.SP001, 1]])
  })

  it('keeps the dialog filled when the backend refuses a sale the loaded stock allowed', async () => {
    await openCreate('+ 新增出库单')
    await pickPartner('李四超市')
    await pickGoods(0, 'SP002', '矿泉水（SP002）')
    await setQuantity(0, '30')
    // Someone else sells meanwhile; the page still believes in a stock of 40.
    await harness.call('CreateSale', { partnerId: 0, remark: '', items: [{ goodsId: ids.SP002, num: 15, price: 2 }] })
    await save()
    await toast(page, 'Error: 库存不足拦截：商品【矿泉水】当前库存 25，本次出库 30').waitFor()
    expect(await editor().isVisible()).toBe(true)
    expect(await quantity(0).inputValue()).toBe('30')
    await editor().getByRole('button', { name: '取消', exact: true }).click()
  })

  it('takes scanned codes: code and Enter pick the goods, Enter in the quantity starts the next line', async () => {
    await openCreate('+ 新增出库单')
    await pickPartner('张三便利店')
    await line(0).locator('.el-select__wrapper').click()
    await page.keyboard.type('6901234567892')
    await page.keyboard.press('Enter')
    await expect.poll(() => quantity(0).evaluate((el) => el === document.activeElement)).toBe(true)
    await expect.poll(() => line(0).locator('.el-select__wrapper').textContent()).toBe('笔记本（6901234567892）')
    expect(await line(0).locator('.c-price input').inputValue()).toBe('6.50')
    await page.keyboard.press('Control+A')
    await page.keyboard.type('2')
    await page.keyboard.press('Enter')
    await expect.poll(() => line(1).locator('[data-pick] input').evaluate((el) => el === document.activeElement)).toBe(true)
    // A disabled goods' code picks nothing; its option is shown but cannot be chosen.
    await page.keyboard.type('SP003')
    await page.keyboard.press('Enter')
    const disabled = await lineOption(1, '旧款饼干（SP003）')
    expect(await disabled.getAttribute('class')).toContain('is-disabled')
    expect(await disabled.textContent()).toBe('旧款饼干（SP003）库存 9')
    await disabled.click({ force: true })
    await page.keyboard.press('Escape')
    expect(await line(1).locator('.el-select__wrapper').textContent()).toBe('搜索商品名称 / 编码')
    await line(1).locator('.el-select__wrapper').click()
    await page.keyboard.type('SP002')
    await page.keyboard.press('Enter')
    await expect.poll(() => quantity(1).evaluate((el) => el === document.activeElement)).toBe(true)
    await page.keyboard.press('Control+A')
    await page.keyboard.type('3')
    await quantity(1).blur()
    await save()
    await toast(page, /单据 CK\d{11} 已保存/).waitFor()
    const [order] = await harness.call<{ id: number }[]>('ListSales', { keyword: '', partnerId: 0, startDate: '', endDate: '' })
    const stored = await harness.call<{ items: { goodsCode: string; num: number; price: number }[] }>('GetSale', order.id)
    expect(stored.items.map((i) => [i.goodsCode, i.num, i.price])).toEqual([['6901234567892', 2, 6.5], ['SP002', 3, 2]])
  })

  it('filters by customer and number, and resets', async () => {
    await page.locator('.filter-partner').click()
    await visibleOption('李四超市').click()
    await page.getByRole('button', { name: '查询' }).click()
    await page.locator('.empty-tip', { hasText: '暂无单据' }).waitFor()
    await page.locator('.filter-partner').click()
    await visibleOption('张三便利店').click()
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(async () => (await rows().locator('td:nth-child(2)').allTextContents()).map((t) => t.trim())).toEqual([
      '张三便利店', '张三便利店',
    ])
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(() => rows().count()).toBe(3)
    expect(await page.locator('.filter-partner').textContent()).toBe('全部客户')
    const [first] = await harness.call<{ orderNo: string }[]>('ListSales', { keyword: '', partnerId: 0, startDate: '', endDate: '' })
    await page.getByPlaceholder('出库单号搜索').fill(first.orderNo.slice(-3))
    await page.getByPlaceholder('出库单号搜索').press('Enter')
    await expect.poll(() => rows().count()).toBe(1)
    await page.getByRole('button', { name: '重置' }).click()
    await expect.poll(() => rows().count()).toBe(3)
    await restingScreenshot('sale')
  })
})

describe('as ordinary user', () => {
  it('offers details and printing but no deletion', async () => {
    await harness.call('Login', 'clerk', 'clerk123')
    await open('/sale', '销售出库')
    await page.locator('.user-name', { hasText: 'clerk' }).waitFor()
    await expect.poll(() => rows().count()).toBe(3)
    expect(await rows().first().locator('.link-tag').allTextContents()).toEqual(['详情', '打印'])
  })
})
