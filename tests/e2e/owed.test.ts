// Money owed over the harness: a sale on credit, a receipt against it, the customer's statement
// with its running balance (printed, exported, saved as PDF), the balance column with its
// filter and order, the credit-limit warning, the receipts list, and the report's owed cards.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { SCREENSHOTS, goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'
import { startFakeLodop, type FakeLodop } from './fakeLodop'

let harness: Harness
let browser: Browser
let page: Page
let lodop: FakeLodop | null = null
let files: string
const ids: Record<string, number> = {}
let saleNo = ''
let receiptNo = ''

const partner = (p: Record<string, unknown>) => ({
  id: 0, name: '', contact: '', phone: '', address: '', remark: '', creditLimit: 0, ...p,
})
const line = (goods: string, num: number, price: number) => ({ goodsId: ids[goods], num, price })

beforeAll(async () => {
  harness = await startHarness()
  files = mkdtempSync(join(tmpdir(), 'tallybarn-owed-'))
  await harness.setClock('2027-01-20 09:00:00')
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  for (const [kind, p] of [
    ['customer', { name: '街角便利店', contact: '赵老板' }],
    ['customer', { name: '第一中学', creditLimit: 500 }],
    ['customer', { name: '老客户茶馆' }],
    ['customer', { name: '现结客户' }],
    ['supplier', { name: '华联批发' }],
  ] as const) {
    ids[p.name] = (await harness.call<{ id: number }>('SavePartner', kind, partner(p))).id
  }
  for (const g of [
    goodsRecord({ goodsCode: 'CY01', name: '龙井茶叶', unit: '盒', costPrice: 60, salePrice: 100, stockNum: 500 }),
    goodsRecord({ goodsCode: 'SP02', name: '矿泉水', unit: '瓶', costPrice: 0.8, salePrice: 2, stockNum: 2000 }),
  ]) {
    ids[g.goodsCode as string] = (await harness.call<{ id: number }>('SaveGoods', g)).id
  }
  // Older debts for the ageing: one sale 100 days ago, one 45 days ago, a purchase owed.
  await harness.setClock('2026-10-12 10:00:00')
  await harness.call('CreateSale', { partnerId: ids['老客户茶馆'], remark: '', items: [line('CY01', 2, 100)], paidMoney: 0, payMethod: '' })
  await harness.setClock('2026-12-06 10:00:00')
  await harness.call('CreateSale', { partnerId: ids['老客户茶馆'], remark: '', items: [line('SP02', 50, 2)], paidMoney: 40, payMethod: '微信' })
  await harness.call('CreatePurchase', { partnerId: ids['华联批发'], remark: '', items: [line('SP02', 500, 0.8)], paidMoney: 100, payMethod: '银行转账' })
  await harness.setClock('2027-01-20 09:00:00')
  await harness.call('CreateSale', { partnerId: ids['现结客户'], remark: '', items: [line('SP02', 10, 2)] })
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterEach(async () => {
  await lodop?.stop()
  lodop = null
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
  rmSync(files, { recursive: true, force: true })
})

const dialog = (title: string | RegExp) => page.locator('.el-dialog:visible', { has: page.locator('.el-dialog__title', { hasText: title }) })
const listRows = () => page.locator('.pagehead ~ .tbl-card .el-table__body tr.el-table__row')
const partnerRow = (name: string) => listRows().filter({ hasText: name })
const visibleOption = (text: string) => page.locator('.el-select-dropdown__item:visible', { hasText: text })
const texts = async (rows: ReturnType<Page['locator']>) =>
  (await rows.evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim()))))

async function open(address: string, heading: string) {
  await page.goto(harness.url + address)
  await page.locator('.pagehead', { hasText: heading }).waitFor()
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
}

async function restingScreenshot(name: string) {
  await expect.poll(() => page.locator('.el-loading-mask:visible').count()).toBe(0)
  await expect.poll(() => page.locator('.el-message').count(), { timeout: 6000 }).toBe(0)
  await screenshot(page, name)
}

const balanceOf = async (name: string) => (await partnerRow(name).locator('.balance-cell').textContent())?.trim()

describe('a sale on credit', () => {
  const editor = () => page.locator('.el-dialog:visible', { hasText: '保存并出库' })
  const payAmount = () => editor().locator('.pay-amount input')

  async function pickGoods(query: string, label: string) {
    const l = editor().locator('[data-line="0"]')
    await l.locator('.el-select__wrapper').click()
    await page.keyboard.type(query)
    const list = await l.locator('[data-pick] input').getAttribute('aria-controls')
    await page.locator(`.el-select-dropdown__item[id^="${list}-"]:visible`, { hasText: label }).click()
  }

  it('takes the whole total by default and leaves the rest owed when less is taken', async () => {
    await open('/sale', '销售出库')
    await page.getByRole('button', { name: '+ 新增出库单' }).click()
    await editor().waitFor()
    await editor().locator('.partner-pick').click()
    await visibleOption('街角便利店').click()
    await pickGoods('CY01', '龙井茶叶')
    const qty = editor().locator('[data-qty] input')
    await qty.fill('3')
    await qty.blur()
    await expect.poll(() => payAmount().inputValue()).toBe('300.00')
    expect(await editor().locator('[data-pay-rest]').count()).toBe(0)
    // More than the total is refused before anything is sent.
    await payAmount().fill('300.01')
    await payAmount().blur()
    await editor().getByRole('button', { name: '保存并出库' }).click()
    await toast(page, '本单收款不能超过本单合计 ¥300').waitFor()
    await payAmount().fill('100')
    await payAmount().blur()
    await editor().locator('.pay-method').click()
    await visibleOption('微信').click()
    expect(await editor().locator('[data-pay-rest]').textContent()).toBe('未收 ¥200.00')
    await page.mouse.move(0, 0)
    await expect.poll(() => page.locator('.el-message').count(), { timeout: 6000 }).toBe(0)
    await screenshot(page, 'owed-sale-pay-now')
    await editor().getByRole('button', { name: '保存并出库' }).click()
    const saved = toast(page, /单据 CK\d+ 已保存/)
    await saved.waitFor()
    saleNo = /CK\d+/.exec((await saved.textContent())!)![0]
    await editor().waitFor({ state: 'hidden' })
    const [first] = await texts(listRows().first())
    expect(first.slice(0, 5)).toEqual([saleNo, '街角便利店', '1', '¥300.00', '¥200.00'])
  })

  it('shows what was paid and what is owed in the details, and lists the sale under 只看未收', async () => {
    await listRows().first().getByText('详情').click()
    const d = dialog(saleNo)
    await d.waitFor()
    expect((await d.locator('[data-paid] > span').allTextContents()).map((t) => t.trim())).toEqual(['本单收款：¥100.00（微信）', '未收：¥200.00'])
    await page.keyboard.press('Escape')
    await page.locator('.filter-owing').click()
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(async () => (await texts(listRows())).map((r) => r[0])).toEqual([saleNo, expect.stringMatching(/^CK/), expect.stringMatching(/^CK/)])
    expect((await texts(listRows())).map((r) => r[1])).toEqual(['街角便利店', '老客户茶馆', '老客户茶馆'])
  })
})

describe('a receipt against it and the statement', () => {
  it('takes money from the customer’s row, applied to the open sale', async () => {
    await open('/customers', '客户管理')
    expect(await balanceOf('街角便利店')).toBe('¥200.00')
    await partnerRow('街角便利店').locator('.link-tag', { hasText: '收款' }).click()
    const d = dialog('收款 · 街角便利店')
    await d.waitFor()
    await expect.poll(() => d.locator('.el-table__row').count()).toBe(1)
    expect((await texts(d.locator('.el-table__row')))[0].slice(1)).toEqual([saleNo, '销售出库', '2027-01-20 09:00:00', '¥300.00', '¥100.00', '¥200.00'])
    expect(await d.locator('.money-amount input').inputValue()).toBe('200.00')
    await d.locator('.money-amount input').fill('150')
    await d.getByRole('button', { name: '保存收款单' }).click()
    const saved = toast(page, /收款单 SK\d+ 已保存/)
    await saved.waitFor()
    receiptNo = /SK\d+/.exec((await saved.textContent())!)![0]
    await expect.poll(() => balanceOf('街角便利店')).toBe('¥50.00')
  })

  it('states the period with the running balance after each document', async () => {
    await harness.setClock('2027-01-20 15:00:00')
    await partnerRow('街角便利店').locator('.link-tag', { hasText: '对账单' }).click()
    const d = dialog('对账单 · 街角便利店')
    await d.waitFor()
    await expect.poll(() => d.locator('.el-table__row').count()).toBe(2)
    expect(await texts(d.locator('.el-table__row'))).toEqual([
      ['2027-01-20 09:00:00', '销售出库', saleNo, '¥300.00', '¥100.00', '¥200.00', ''],
      [expect.stringMatching(/^2027-01-20 /), '收款单', receiptNo, '', '¥150.00', '¥50.00', ''],
    ])
    expect(await d.locator('[data-opening]').textContent()).toBe('¥0.00')
    expect(await d.locator('[data-closing]').textContent()).toBe('¥50.00')
    await restingScreenshot('owed-statement')
  })

  it('prints the statement on A4 through the print service', async () => {
    lodop = await startFakeLodop('ok')
    const d = dialog('对账单 · 街角便利店')
    await d.getByRole('button', { name: '打印对账单' }).click()
    await expect.poll(() => lodop!.records.length, { timeout: 8000 }).toBe(1)
    const calls = lodop.records[0].calls
    expect(calls[0]).toEqual(['PRINT_INIT', '货栈宝-对账单-街角便利店'])
    expect(calls[1]).toEqual(['SET_PRINT_PAGESIZE', 1, 0, 0, 'A4'])
    const html = String(calls[2][5])
    expect(html).toContain('<h1>客户对账单</h1>')
    expect(html).toContain(`<td>${saleNo}</td><td class="r">¥300.00</td><td class="r">¥100.00</td><td class="r">¥200.00</td>`)
    expect(html).toContain(`<td>${receiptNo}</td><td class="r"></td><td class="r">¥150.00</td><td class="r">¥50.00</td>`)
    expect(html).toContain('期末余额：<b>¥50.00</b>')
    const sheet = await browser.newPage({ viewport: { width: 794, height: 1123 } })
    await sheet.setContent(html)
    await sheet.screenshot({ path: join(SCREENSHOTS, 'owed-statement-print.png'), animations: 'disabled' })
    await sheet.close()
  })

  it('exports the statement as CSV through a save dialog', async () => {
    const d = dialog('对账单 · 街角便利店')
    const csv = join(files, 'st.csv')
    await harness.queueDialog({ answer: csv })
    await d.getByRole('button', { name: '导出CSV' }).click()
    await toast(page, '已导出：' + csv).waitFor()
    const rows = readFileSync(csv, 'utf8').replace(/^\uFEFF/, '').trim().split(/\r?\n/)
    expect(rows.some((r) => r.startsWith('时间,单据类型,单号'))).toBe(true)
    expect(rows.some((r) => r.includes(receiptNo) && r.includes('50'))).toBe(true)
  })

  // The file is written by the backend's SaveStatementPDF; a harness built without it cannot.
  it('saves the statement as a PDF through a save dialog', async (ctx) => {
    const known = await harness.call('SaveStatementPDF').then(
      () => true,
      (err: Error) => !err.message.includes('HTTP 404'),
    )
    if (!known) ctx.skip()
    const d = dialog('对账单 · 街角便利店')
    const pdf = join(files, 'st.pdf')
    await harness.queueDialog({ answer: pdf })
    await d.getByRole('button', { name: '保存PDF' }).click()
    await toast(page, '已保存：' + pdf).waitFor()
    const shown = (await harness.dialogs()).at(-1)!
    expect(shown.kind).toBe('save')
    expect(shown.defaultName).toMatch(/\.pdf$/)
    expect(readFileSync(pdf).subarray(0, 5).toString()).toBe('%PDF-')
    if (existsSync('/usr/share/poppler/cMap')) {
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' })
      expect(text).toContain('客户对账单')
      expect(text).toMatch(new RegExp(`${receiptNo}\\s+￥150\\.00\\s+￥50\\.00`))
      expect(text).toContain('期末余额：￥50.00')
    }
    await page.keyboard.press('Escape')
  })

  it('lists the receipt with its method and date, and a deletion opens the sale again', async () => {
    await open('/payments', '收款付款')
    const listRows = () => page.locator('.tbl-card').first().locator('.el-table__body tr.el-table__row')
    await expect.poll(async () => (await texts(listRows())).map((r) => r[0])).toEqual([receiptNo])
    expect((await texts(listRows()))[0].slice(1, 6)).toEqual(['街角便利店', '¥150.00', '现金', '2027-01-20', '¥150.00'])
    await listRows().first().getByText('详情').click()
    const d = dialog(receiptNo)
    await d.waitFor()
    expect((await texts(d.locator('.el-table__row')))[0].slice(1, 3)).toEqual(['销售出库', saleNo])
    await page.keyboard.press('Escape')
    await listRows().first().getByText('删除').click()
    await page.locator('.el-message-box').getByRole('button', { name: /确定|OK/ }).click()
    await toast(page, '收款单已删除').waitFor()
    const [balance] = await Promise.all([harness.call<{ balance: number }>('GetPartnerBalance', 'customer', ids['街角便利店'])])
    expect(balance.balance).toBe(200)
  })
})

describe('the balance column', () => {
  it('filters the customers who owe and sorts them by what they owe', async () => {
    await open('/customers', '客户管理')
    const names = async () => (await texts(listRows())).map((r) => r[0])
    await expect.poll(names).toEqual(['现结客户', '老客户茶馆', '第一中学', '街角便利店'])
    await page.locator('.filter-owing').click()
    await expect.poll(names).toEqual(['老客户茶馆', '街角便利店'])
    expect(await balanceOf('老客户茶馆')).toBe('¥260.00')
    await restingScreenshot('owed-customers')
    await page.locator('.el-table__header th', { hasText: '应收余额' }).click()
    await expect.poll(names).toEqual(['老客户茶馆', '街角便利店'])
    await page.locator('.el-table__header th', { hasText: '应收余额' }).click()
    await expect.poll(names).toEqual(['街角便利店', '老客户茶馆'])
    await page.locator('.filter-owing').click()
    await expect.poll(async () => (await names()).length).toBe(4)
    expect((await names()).slice(0, 2)).toEqual(expect.arrayContaining(['现结客户', '第一中学']))
  })
})

describe('the credit limit', () => {
  it('is kept in the customer editor', async () => {
    await partnerRow('第一中学').locator('.link-tag', { hasText: '编辑' }).click()
    const d = dialog('编辑客户')
    await d.waitFor()
    expect(await d.locator('.credit-limit input').inputValue()).toBe('500.00')
    await d.locator('.credit-limit input').fill('550')
    await d.getByRole('button', { name: '保存' }).click()
    await toast(page, '保存成功').waitFor()
    const list = await harness.call<{ name: string; creditLimit: number }[]>('ListPartners', 'customer', '第一中学')
    expect(list[0].creditLimit).toBe(550)
  })

  it('warns before a sale past it and saves only once the user confirms', async () => {
    const sales = async () =>
      (await harness.call<{ rows: unknown[] }>('ListSalesPage', { keyword: '', partnerId: ids['第一中学'], startDate: '', endDate: '' }, 1, 20)).rows.length
    await open('/sale', '销售出库')
    const editor = page.locator('.el-dialog:visible', { hasText: '保存并出库' })
    await page.getByRole('button', { name: '+ 新增出库单' }).click()
    await editor.waitFor()
    await editor.locator('.partner-pick').click()
    await visibleOption('第一中学').click()
    const l = editor.locator('[data-line="0"]')
    await l.locator('.el-select__wrapper').click()
    await page.keyboard.type('CY01')
    const list = await l.locator('[data-pick] input').getAttribute('aria-controls')
    await page.locator(`.el-select-dropdown__item[id^="${list}-"]:visible`, { hasText: '龙井茶叶' }).click()
    await editor.locator('[data-qty] input').fill('6')
    await editor.locator('[data-qty] input').blur()
    await expect.poll(() => editor.locator('[data-pay-balance]').textContent()).toBe('应收余额 ¥0.00，信用额度 ¥550.00')
    await editor.locator('.pay-amount input').fill('0')
    await editor.locator('.pay-amount input').blur()
    await editor.getByRole('button', { name: '保存并出库' }).click()
    const box = page.locator('.el-message-box')
    await box.waitFor()
    expect(await box.locator('.el-message-box__title').textContent()).toContain('超出信用额度')
    expect(await box.locator('.el-message-box__message').textContent()).toBe('客户【第一中学】信用额度 ¥550，本单后欠款 ¥600，确认后仍可保存')
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'hidden' })
    expect(await sales()).toBe(0)
    expect(await editor.isVisible()).toBe(true)
    await editor.getByRole('button', { name: '保存并出库' }).click()
    await box.waitFor()
    await box.getByRole('button', { name: '确认保存' }).click()
    await toast(page, /单据 CK\d+ 已保存/).waitFor()
    expect(await sales()).toBe(1)
  })
})

describe('the report', () => {
  it('shows what is owed both ways, the period’s money and the ageing buckets', async () => {
    await open('/reports', '经营报表')
    const card = (key: string) => page.locator(`[data-card="${key}"] .card-value`)
    // 街角便利店 200, 老客户茶馆 260, 第一中学 600.
    await expect.poll(() => card('receivable').textContent()).toBe('¥1,060.00')
    expect(await card('payable').textContent()).toBe('¥300.00')
    const bucket = (kind: string, key: string) => page.locator(`[data-ageing="${kind}"] [data-bucket="${key}"] .bucket-value`)
    await expect.poll(async () => (await bucket('customer', 'd0to30').textContent())?.trim()).toBe('¥800.00')
    expect((await bucket('customer', 'd31to60').textContent())?.trim()).toBe('¥60.00')
    expect((await bucket('customer', 'over90').textContent())?.trim()).toBe('¥200.00')
    expect((await bucket('supplier', 'd31to60').textContent())?.trim()).toBe('¥300.00')
    await page.locator('[data-ageing="customer"]').scrollIntoViewIfNeeded()
    await restingScreenshot('owed-ageing')
  })
})

describe('an opening balance', () => {
  it('is entered once by an administrator and opens the statement', async () => {
    await open('/customers', '客户管理')
    await partnerRow('现结客户').locator('.link-tag', { hasText: '期初' }).click()
    const d = dialog('期初欠款 · 现结客户')
    await d.waitFor()
    await d.locator('.opening-amount input').fill('80.5')
    // From the paper book's last page, before anything was entered here.
    const date = d.locator('.el-date-editor input')
    await date.fill('2027-01-01')
    await date.press('Enter')
    // Enter in the amount saves; the one that picked the date did not.
    await d.locator('.opening-amount input').press('Enter')
    await toast(page, /期初欠款 QC\d+ 已录入/).waitFor()
    await expect.poll(() => balanceOf('现结客户')).toBe('¥80.50')
    await partnerRow('现结客户').locator('.link-tag', { hasText: '期初' }).click()
    await expect.poll(async () => (await d.locator('[data-opening-existing]').textContent()) ?? '').toContain('金额：¥80.50')
    await page.keyboard.press('Escape')
    await partnerRow('现结客户').locator('.link-tag', { hasText: '对账单' }).click()
    const st = dialog('对账单 · 现结客户')
    await st.getByText('全部', { exact: true }).click()
    await expect.poll(async () => (await texts(st.locator('.el-table__row'))).map((r) => r.slice(1, 2).concat(r.slice(3, 6)))).toEqual([
      ['期初欠款', '¥80.50', '', '¥80.50'],
      ['销售出库', '¥20.00', '¥20.00', '¥80.50'],
    ])
  })
})

describe('money against chosen documents', () => {
  interface Open { docNo: string; docTime: string; owedMoney: number }
  const openDocs = (name: string) => harness.call<Open[]>('OpenDocuments', 'customer', ids[name])

  it('applies a receipt to the ticked sale, not the oldest', async () => {
    const [oldest, newer] = await openDocs('老客户茶馆')
    expect([oldest.owedMoney, newer.owedMoney]).toEqual([200, 60])
    await open('/payments', '收款付款')
    await page.getByRole('button', { name: '+ 新增收款单' }).click()
    const d = dialog('新增收款单')
    await d.waitFor()
    await d.locator('.money-partner').click()
    await visibleOption('老客户茶馆').click()
    await expect.poll(() => d.locator('.el-table__row').count()).toBe(2)
    expect(await d.locator('.money-amount input').inputValue()).toBe('260.00')
    await d.locator('.el-table__row', { hasText: newer.docNo }).locator('.el-checkbox').click()
    expect(await d.locator('.money-amount input').inputValue()).toBe('60.00')
    await screenshot(page, 'owed-receipt-dialog')
    await d.locator('.money-method').click()
    await visibleOption('支付宝').click()
    await d.getByRole('button', { name: '保存收款单' }).click()
    await toast(page, /收款单 SK\d+ 已保存/).waitFor()
    expect((await openDocs('老客户茶馆')).map((o) => [o.docNo, o.owedMoney])).toEqual([[oldest.docNo, 200]])
    const listRows = () => page.locator('.tbl-card').first().locator('.el-table__body tr.el-table__row')
    await expect.poll(async () => (await texts(listRows())).map((r) => r.slice(1, 4))).toEqual([['老客户茶馆', '¥60.00', '支付宝']])
    await restingScreenshot('owed-payments')
  })

  it('takes what a return does not refund off what the customer owes', async () => {
    await open('/sale', '销售出库')
    await listRows().filter({ hasText: saleNo }).getByText('详情').click()
    const details = page.locator('.el-dialog:visible', { hasText: '打印单据' })
    await details.waitFor()
    await details.getByRole('button', { name: '退货', exact: true }).click()
    const form = page.locator('.return-editor')
    await form.waitFor()
    await form.locator('[data-back="0"] input').fill('1')
    await form.locator('[data-back="0"] input').blur()
    await expect.poll(() => form.locator('.pay-amount input').inputValue()).toBe('100.00')
    await expect.poll(() => form.locator('[data-pay-balance]').textContent()).toBe('应收余额 ¥200.00')
    await form.locator('.pay-amount input').fill('0')
    await form.locator('.pay-amount input').blur()
    expect(await form.locator('[data-pay-rest]').textContent()).toBe('冲抵欠款 ¥100.00')
    await form.getByRole('button', { name: '保存退货' }).click()
    await toast(page, /退货单 \S+ 已保存/).waitFor()
    const balance = await harness.call<{ balance: number }>('GetPartnerBalance', 'customer', ids['街角便利店'])
    expect(balance.balance).toBe(100)
  })
})

describe('the log', () => {
  it('lists the money kinds with the amounts, apart from the stock movements', async () => {
    await open('/logs', '操作日志')
    const rows = () => page.locator('.tbl-card').first().locator('.el-table__body tr.el-table__row')
    await page.locator('.filterbar .el-select').first().click()
    await visibleOption('收款').first().click()
    await page.getByRole('button', { name: '查询' }).click()
    await expect.poll(async () => (await texts(rows())).length).toBeGreaterThan(0)
    const details = (await texts(rows())).map((r) => r[4])
    expect(details).toEqual(expect.arrayContaining([expect.stringContaining('新增收款单 ¥150'), expect.stringContaining('删除收款单')]))
    expect(await rows().first().locator('.tag').first().getAttribute('class')).toContain('tag-green')
  })
})

describe('an ordinary user', () => {
  it('takes money at the counter but deletes none', async () => {
    await harness.call('CreateUser', 'clerk', 'clerk123', 'user')
    await harness.call('Login', 'clerk', 'clerk123')
    await open('/payments', '收款付款')
    const rows = () => page.locator('.tbl-card').first().locator('.el-table__body tr.el-table__row')
    await expect.poll(() => rows().count()).toBe(1)
    expect(await rows().first().locator('.link-tag').allTextContents()).toEqual(['详情', '打印'])
    await page.getByRole('button', { name: '+ 新增收款单' }).click()
    const d = dialog('新增收款单')
    await d.locator('.money-partner').click()
    await visibleOption('老客户茶馆').click()
    await expect.poll(() => d.locator('.money-amount input').inputValue()).toBe('200.00')
    await d.locator('.money-amount input').press('Enter')
    await toast(page, /收款单 SK\d+ 已保存/).waitFor()
    await expect.poll(() => rows().count()).toBe(2)
  })
})
