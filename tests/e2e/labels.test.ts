// Receipts and goods labels as they print: the documents the screens hand to the print frame,
// printed by Chromium to PDF, then read back — the receipt's page and texts by poppler, every
// label's barcode by a real decoder (zbarimg) from an image at the label printer's resolution.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { SCREENSHOTS, goodsRecord, launchBrowser, newPage, startHarness, toast, type Harness } from './harness'

let harness: Harness
let browser: Browser
let page: Page
let orderNo = ''
const work = mkdtempSync(join(tmpdir(), 'tallybarn-labels-'))

const GOODS = [
  {
    goodsCode: '6901234567892',
    name: '农夫山泉饮用天然水',
    spec: '550ml',
    unit: '瓶',
    salePrice: 2,
    symbol: 'EAN-13',
  },
  {
    goodsCode: '96385074',
    name: '旺旺雪饼',
    spec: '84g',
    unit: '袋',
    salePrice: 6.5,
    symbol: 'EAN-8',
  },
  // Thirteen digits with a wrong check digit are no EAN: Code 128 carries them as they are.
  {
    goodsCode: '6901234567891',
    name: '散装红枣（新疆若羌）',
    spec: '500g',
    unit: '斤',
    salePrice: 18.8,
    symbol: 'CODE-128',
  },
  {
    goodsCode: 'SP-001a',
    name: '手工布鞋 男款 加厚',
    spec: '42码',
    unit: '双',
    salePrice: 89,
    symbol: 'CODE-128',
  },
]

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('SaveSettings', {
    warehouseName: '一号仓',
    printTitle: '岚木便利店',
  })
  const ids: number[] = []
  for (const g of GOODS) {
    const { symbol: _, ...fields } = g
    ids.push((await harness.call<{ id: number }>('SaveGoods', goodsRecord({ ...fields, stockNum: 500 }))).id)
  }
  const { id: customer } = await harness.call<{ id: number }>('SavePartner', 'customer', {
    id: 0,
    name: '张三 & 李四',
    contact: '',
    phone: '',
    address: '',
    remark: '',
  })
  // Twenty lines: a long receipt, still one page of its own length.
  const items = Array.from({ length: 20 }, (_, i) => ({
    goodsId: ids[i % ids.length],
    num: (i % 3) + 1,
    price: GOODS[i % 4].salePrice,
  }))
  const order = await harness.call<{ orderNo: string }>('CreateSale', {
    partnerId: customer,
    remark: '送货上门 <周六>',
    items,
  })
  orderNo = order.orderNo
  browser = await launchBrowser()
  page = await newPage(browser)
  mkdirSync(join(SCREENSHOTS, 'labels'), { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

// The document in the print frame once the screen has handed it over.
async function printedDocument(marker: string): Promise<string> {
  let html = ''
  await expect
    .poll(
      async () => {
        html = await page.evaluate((m) => {
          // The print frame, not the previews: it is laid out out of sight.
          for (const f of document.querySelectorAll('iframe')) {
            if (f.style.left !== '-10000px') continue
            try {
              const doc = f.contentDocument
              const html = doc?.documentElement.outerHTML ?? ''
              // A receipt gets its page rule once measured, just before it prints.
              if (html.includes(m) && html.includes('@page { size: ')) return '<!DOCTYPE html>' + html
            } catch {
              // The print service's sandboxed frame is not ours to read.
            }
          }
          return ''
        }, marker)
        return html !== ''
      },
      { timeout: 10_000 },
    )
    .toBe(true)
  return html
}

async function toPdf(html: string, name: string): Promise<string> {
  const sheet = await browser.newPage()
  await sheet.setContent(html)
  const pdf = join(work, name + '.pdf')
  await sheet.pdf({
    path: pdf,
    preferCSSPageSize: true,
    printBackground: true,
  })
  await sheet.close()
  return pdf
}

function pdfPages(pdf: string): {
  pages: number
  widthPt: number
  heightPt: number
} {
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })
  const size = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info)!
  return {
    pages: Number(/^Pages:\s+(\d+)$/m.exec(info)![1]),
    widthPt: Number(size[1]),
    heightPt: Number(size[2]),
  }
}

const mmToPt = (mm: number) => (mm * 72) / 25.4

// Every barcode zbarimg finds on every page, as "SYMBOLOGY:data", page by page.
function decode(pdf: string, dpi: number): string[][] {
  const dir = mkdtempSync(join(work, 'png-'))
  execFileSync('pdftoppm', ['-r', String(dpi), '-png', '-gray', pdf, join(dir, 'p')])
  return readdirSync(dir)
    .sort()
    .map((f) => {
      let out = ''
      try {
        out = execFileSync(
          'zbarimg',
          ['--quiet', '-Sdisable', '-Sean13.enable', '-Sean8.enable', '-Scode128.enable', join(dir, f)],
          { encoding: 'utf8' },
        )
      } catch {
        // zbarimg ends with status 4 when it finds nothing; the empty list says so.
      }
      return out.split('\n').filter(Boolean).sort()
    })
}

// Each label of an A4 sheet on its own: zbarimg reports a code once per image, however often
// it is printed there.
function decodeSheetCells(
  pdf: string,
  dpi: number,
  sheet: { left: number; top: number; w: number; h: number; rows: number; cols: number; labels: number },
): string[] {
  const px = (mm: number) => Math.round((mm * dpi) / 25.4)
  const dir = mkdtempSync(join(work, 'cells-'))
  const found: string[] = []
  for (let i = 0; i < sheet.labels; i++) {
    const page = Math.floor(i / (sheet.rows * sheet.cols)) + 1
    const cell = i % (sheet.rows * sheet.cols)
    const x = sheet.left + (cell % sheet.cols) * sheet.w
    const y = sheet.top + Math.floor(cell / sheet.cols) * sheet.h
    const out = join(dir, `c${i}`)
    execFileSync('pdftoppm', [
      '-f',
      String(page),
      '-l',
      String(page),
      '-r',
      String(dpi),
      '-gray',
      '-png',
      '-singlefile',
      '-x',
      String(px(x)),
      '-y',
      String(px(y)),
      '-W',
      String(px(sheet.w)),
      '-H',
      String(px(sheet.h)),
      pdf,
      out,
    ])
    try {
      found.push(execFileSync('zbarimg', ['--quiet', out + '.png'], { encoding: 'utf8' }).trim())
    } catch {
      found.push('')
    }
  }
  return found
}

async function saveSettings(s: Record<string, string>) {
  await harness.call('SavePrinterSettings', s)
}

async function openSaleDetail() {
  await page.goto(harness.url + '/sale')
  const row = page.locator('.el-table__body tr.el-table__row').first()
  await row.getByText('详情').click()
  await page.locator('.order-detail').getByRole('button', { name: '打印小票' }).waitFor()
}

describe('sale receipt', () => {
  it.each([
    { paper: 58, printable: 48 },
    { paper: 80, printable: 72 },
  ])('prints on a $paper mm roll as one page exactly as long as the receipt', async ({ paper }) => {
    await saveSettings({
      receiptWidth: String(paper),
      receiptFooter: '谢谢惠顾，欢迎再来',
    })
    await openSaleDetail()
    await page.locator('.order-detail').getByRole('button', { name: '打印小票' }).click()
    const html = await printedDocument('销售小票')
    const heightMm = Number(/@page \{ size: (\d+)mm (\d+)mm; margin: 0; \}/.exec(html)?.[2])
    expect(html).toContain(`@page { size: ${paper}mm ${heightMm}mm; margin: 0; }`)
    // Twenty lines of two rows each: far longer than any fixed page, and no run-out after.
    expect(heightMm).toBeGreaterThan(150)
    const pdf = await toPdf(html, `receipt-${paper}`)
    const { pages, widthPt, heightPt } = pdfPages(pdf)
    expect(pages).toBe(1)
    expect(widthPt).toBeCloseTo(mmToPt(paper), 0)
    expect(heightPt).toBeCloseTo(mmToPt(heightMm), 0)
    // The last printed line sits within the last few millimetres of the page.
    const box = execFileSync('pdftotext', ['-bbox', pdf, '-'], {
      encoding: 'utf8',
    })
    const bottoms = [...box.matchAll(/yMax="([\d.]+)"/g)].map((m) => Number(m[1]))
    expect(heightPt - Math.max(...bottoms)).toBeLessThan(mmToPt(8))
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], {
      encoding: 'utf8',
    }).replace(/[ \t]+/g, ' ')
    for (const expected of [
      '岚木便利店',
      '销售小票',
      '单号：' + orderNo,
      '收银员：admin',
      '客户：张三 & 李四',
      '农夫山泉饮用天然水 550ml',
      '1瓶 × ¥2.00',
      '散装红枣（新疆若羌） 500g',
      '合计',
      '备注：送货上门 <周六>',
      '谢谢惠顾，欢迎再来',
    ]) {
      expect(text).toContain(expected)
    }
    // Never smaller than 9 pt: the font sizes the document asks for.
    const sizes = [...html.matchAll(/(\d+(?:\.\d+)?)pt/g)].map((m) => Number(m[1]))
    expect(Math.min(...sizes)).toBeGreaterThanOrEqual(9)
    if (paper === 58) {
      const sheet = await browser.newPage({
        viewport: { width: 260, height: 800 },
        deviceScaleFactor: 2,
      })
      await sheet.setContent(html)
      await sheet.screenshot({
        path: join(SCREENSHOTS, 'labels', 'receipt-58mm.png'),
        fullPage: true,
        animations: 'disabled',
      })
      await sheet.close()
    }
  })

  it('prints what was paid, how and what is still owed on a sale partly on credit', async () => {
    const [g] = await harness.call<{ id: number }[]>('ListGoods', {
      keyword: '96385074',
      categoryId: 0,
      onlyWarn: false,
    })
    const { id: customer } = await harness.call<{ id: number }>('SavePartner', 'customer', {
      id: 0,
      name: '赊账顾客',
      contact: '',
      phone: '',
      address: '',
      remark: '',
    })
    const sale = await harness.call<{ orderNo: string }>('CreateSale', {
      partnerId: customer,
      remark: '',
      items: [{ goodsId: g.id, num: 10, price: 6.5 }],
      paidMoney: 50,
      payMethod: '微信',
    })
    await saveSettings({ receiptWidth: '58' })
    await page.goto(harness.url + '/sale')
    await page.locator('.el-table__body tr.el-table__row', { hasText: sale.orderNo }).getByText('详情').click()
    await page.locator('.order-detail').getByRole('button', { name: '打印小票' }).click()
    const text = execFileSync(
      'pdftotext',
      ['-layout', await toPdf(await printedDocument(sale.orderNo), 'receipt-owed'), '-'],
      {
        encoding: 'utf8',
      },
    ).replace(/[ \t]+/g, ' ')
    for (const line of ['合计 ¥65.00', '实收 ¥50.00', '支付方式 微信', '尚欠 ¥15.00']) expect(text).toContain(line)
  })

  it('prints right after 保存并出库 when the shop turned it on', async () => {
    await saveSettings({ receiptAfterSale: '1', receiptWidth: '58' })
    await page.goto(harness.url + '/sale')
    await page.locator('.el-table__body tr.el-table__row').first().waitFor()
    const before = await harness.call<{ total: number }>(
      'ListSalesPage',
      { keyword: '', partnerId: 0, startDate: '', endDate: '' },
      1,
      1,
    )
    // The screen's own road: the new sale is saved, then its receipt goes to the print frame.
    const goodsLoaded = page.waitForResponse((r) => r.url().endsWith('/call/SearchGoods'))
    await page.getByRole('button', { name: '+ 新增出库单' }).click()
    await goodsLoaded
    const editor = page.locator('.el-dialog:visible', { hasText: '保存并' })
    await editor.locator('.partner-pick').click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: '张三 & 李四' }).click()
    const line = editor.locator('[data-line="0"]')
    await line.locator('.el-select__wrapper').click()
    await page.keyboard.type('96385074')
    const list = await line.locator('[data-pick] input').getAttribute('aria-controls')
    await page
      .locator(`.el-select-dropdown__item[id^="${list}-"]:visible`, {
        hasText: '旺旺雪饼',
      })
      .click()
    await editor.getByRole('button', { name: '保存并出库' }).click()
    await toast(page, /已保存/).waitFor()
    const after = await harness.call<{
      rows: { orderNo: string }[]
      total: number
    }>('ListSalesPage', { keyword: '', partnerId: 0, startDate: '', endDate: '' }, 1, 1)
    expect(after.total).toBe(before.total + 1)
    const html = await printedDocument(after.rows[0].orderNo)
    expect(html).toContain('旺旺雪饼 84g')
    expect(html).toMatch(/@page \{ size: 58mm \d+mm; margin: 0; \}/)
    await saveSettings({ receiptAfterSale: '0' })
  })
})

describe('goods labels', () => {
  async function labelsFor(name: string, count = 1): Promise<string> {
    await page.goto(harness.url + '/goods')
    await page.locator('.el-table__body tr.el-table__row').first().waitFor()
    await page.locator('.el-table__header .el-checkbox').first().click()
    await page.getByRole('button', { name: /打印标签/ }).click()
    const dialog = page.locator('.label-dialog')
    await dialog.waitFor()
    if (count !== 1) {
      for (const input of await dialog.locator('.el-input-number input').all()) {
        await input.fill(String(count))
        await input.press('Tab')
      }
      await dialog.getByText(`共 ${count * GOODS.length} 张`).waitFor()
    }
    await dialog.getByRole('button', { name: '打印标签' }).click()
    const html = await printedDocument('<title>商品标签</title>')
    writeFileSync(join(work, name + '.html'), html)
    return html
  }

  const expected = GOODS.map((g) => `${g.symbol}:${g.goodsCode}`).sort()

  it.each([
    { size: '40x30', dpi: 203 },
    { size: '50x30', dpi: 203 },
    { size: '60x40', dpi: 300 },
    { size: 'custom', dpi: 300, w: 45, h: 25 },
  ])('reads back every barcode of $size labels at $dpi dpi', async ({ size, dpi, w, h }) => {
    await saveSettings({
      labelSize: size,
      labelLayout: 'roll',
      labelDpi: String(dpi),
      ...(w ? { labelWidth: String(w), labelHeight: String(h) } : {}),
    })
    const html = await labelsFor(`labels-${size}`)
    const pdf = await toPdf(html, `labels-${size}`)
    const [pw, ph] = w ? [w, h!] : size.split('x').map(Number)
    const { pages, widthPt, heightPt } = pdfPages(pdf)
    expect(pages).toBe(GOODS.length)
    expect(widthPt).toBeCloseTo(mmToPt(pw), 0)
    expect(heightPt).toBeCloseTo(mmToPt(ph), 0)
    const found = decode(pdf, dpi)
    expect(found.flat().sort()).toEqual(expected)
    for (const onPage of found) expect(onPage).toHaveLength(1)
    // The Chinese text around the barcodes is on the labels.
    const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' })
    for (const g of GOODS) expect(text).toContain(g.name.slice(0, 4))
  })

  it('lays A4 sheets out in rows and columns, every barcode readable', async () => {
    await saveSettings({
      labelSize: '50x30',
      labelLayout: 'sheet',
      labelDpi: '300',
      sheetRows: '9',
      sheetCols: '4',
      sheetTop: '13.5',
      sheetLeft: '5',
      sheetGapX: '0',
      sheetGapY: '0',
    })
    // Ten of each: one full sheet of 36 and four on the next.
    const html = await labelsFor('labels-sheet', 10)
    const pdf = await toPdf(html, 'labels-sheet')
    const { pages, widthPt, heightPt } = pdfPages(pdf)
    expect(pages).toBe(2)
    expect(widthPt).toBeCloseTo(mmToPt(210), 0)
    expect(heightPt).toBeCloseTo(mmToPt(297), 0)
    const found = decodeSheetCells(pdf, 300, { left: 5, top: 13.5, w: 50, h: 30, rows: 9, cols: 4, labels: 40 })
    // Every cell read, ten of each code, each goods' ten together in the order of the lines.
    expect([...found].sort()).toEqual(expected.flatMap((e) => Array(10).fill(e)).sort())
    expect(found.every((code, i) => code === found[i - (i % 10)])).toBe(true)
    execFileSync('pdftoppm', ['-r', '110', '-png', '-singlefile', pdf, join(SCREENSHOTS, 'labels', 'label-sheet')])
  })

  it('offers one label per unit received from a purchase, editable', async () => {
    const goods = await harness.call<{ id: number; goodsCode: string }[]>('ListGoods', {
      keyword: '',
      categoryId: 0,
      onlyWarn: false,
    })
    const id = (code: string) => goods.find((g) => g.goodsCode === code)!.id
    const purchase = await harness.call<{ orderNo: string }>('CreatePurchase', {
      partnerId: 0,
      remark: '',
      items: [
        { goodsId: id('96385074'), num: 3, price: 4 },
        { goodsId: id('SP-001a'), num: 2.5, price: 50 },
      ],
    })
    await saveSettings({ labelSize: '40x30', labelLayout: 'roll', labelDpi: '203' })
    await page.goto(harness.url + '/purchase')
    await page.locator('.el-table__body tr.el-table__row', { hasText: purchase.orderNo }).getByText('详情').click()
    await page.locator('.order-detail').getByRole('button', { name: '打印标签' }).click()
    const dialog = page.locator('.label-dialog')
    await dialog.waitFor()
    // A part unit still needs its label: 2.5 pairs are 3.
    await dialog.getByText('共 6 张').waitFor()
    const counts = dialog.locator('.el-input-number input')
    expect([await counts.nth(0).inputValue(), await counts.nth(1).inputValue()]).toEqual(['3', '3'])
    await counts.nth(1).fill('1')
    await counts.nth(1).press('Tab')
    await dialog.getByText('共 4 张').waitFor()
    await dialog.getByRole('button', { name: '打印标签' }).click()
    const html = await printedDocument('<title>商品标签</title>')
    // The sale price comes from the goods, which the purchase's lines do not carry.
    expect(html.match(/¥6\.50/g)).toHaveLength(3)
    expect(html.match(/¥89\.00/g)).toHaveLength(1)
    const found = decode(await toPdf(html, 'labels-purchase'), 203)
    expect(found.flat().sort()).toEqual(['CODE-128:SP-001a', 'EAN-8:96385074', 'EAN-8:96385074', 'EAN-8:96385074'])
  })

  it('saves as PDF through the browser dialog where the window writes no files itself', async () => {
    await page.goto(harness.url + '/goods')
    await page.locator('.el-table__body tr.el-table__row').first().waitFor()
    await page.locator('.el-table__body .el-checkbox').first().click()
    await page.getByRole('button', { name: /打印标签/ }).click()
    await page.locator('.label-dialog').getByRole('button', { name: '保存为 PDF' }).click()
    await toast(page, '请在打印对话框中将目标打印机选为“另存为 PDF”').waitFor()
    expect(await harness.dialogs()).toEqual([])
  })

  it('prints a code no barcode can carry as text, and says why', async () => {
    await harness.call(
      'SaveGoods',
      goodsRecord({
        goodsCode: '货架A1',
        name: '自制咸菜',
        salePrice: 5,
        stockNum: 1,
      }),
    )
    await saveSettings({
      labelSize: '40x30',
      labelLayout: 'roll',
      labelDpi: '203',
    })
    const html = await labelsFor('labels-text')
    expect(html).toContain('货架A1<br>编码含中文或特殊字符，无法生成条码')
    const found = decode(await toPdf(html, 'labels-text'), 203)
    expect(found.flat().sort()).toEqual(expected)
  })
})

describe('settings card', () => {
  it('saves the printer settings and previews what prints', async () => {
    await page.goto(harness.url + '/settings')
    const card = page.locator('.printer-card')
    await card.waitFor()
    await card.getByText('80 毫米').click()
    await card.locator('.receipt-footer input').fill('多谢光临')
    await card.locator('.direct-print').click()
    await card.getByRole('button', { name: '保存打印设置' }).click()
    await toast(page, '打印设置已保存').waitFor()
    const s = await harness.call<Record<string, string>>('GetSettings')
    expect(s).toMatchObject({
      receiptWidth: '80',
      receiptFooter: '多谢光临',
      directPrint: '1',
    })
    await card.getByRole('button', { name: '打印测试小票' }).click()
    const html = await printedDocument('CK20240315001')
    expect(html).toContain('多谢光临')
    await toast(page, '小票已发送到默认打印机').waitFor()
    await card.getByText('58 毫米').click()
    await page.waitForTimeout(300)
    await card.screenshot({
      path: join(SCREENSHOTS, 'labels', 'settings-card.png'),
      animations: 'disabled',
    })
  })
})
