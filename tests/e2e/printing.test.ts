// Printing an order: through a stand-in for the local print service on port 8000 (its four
// calls, their order and the document), the sandbox its script runs in, the system-dialog
// fallback when the service is missing or fails, and the document as an A4 page.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { SCREENSHOTS, launchBrowser, newPage, startHarness, toast, goodsRecord, type Harness } from './harness'
import { startFakeLodop, type FakeLodop, type LodopMode } from './fakeLodop'

let harness: Harness
let browser: Browser
let page: Page
let lodop: FakeLodop | null = null
let orderNo = ''
let printed = ''


beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  await harness.call('SaveSettings', { warehouseName: '一号仓 & 门市', printTitle: '岚木商行<出库>' })
  const a = await harness.call<{ id: number }>('SaveGoods', goodsRecord({ stockNum: 100, goodsCode: 'SP001', name: '<b>粗体</b>饼干', spec: '200g', unit: '盒' }))
  const b = await harness.call<{ id: number }>('SaveGoods', goodsRecord({ stockNum: 100, goodsCode: 'SP002', name: '散装大米', unit: '斤' }))
  // No customer and no remark: the document shows "—" and "无".
  const order = await harness.call<{ orderNo: string }>('CreateSale', {
    partnerId: 0,
    remark: '',
    items: [{ goodsId: a.id, num: 1, price: 1234.5 }, { goodsId: b.id, num: 2.5, price: 4 }],
  })
  orderNo = order.orderNo
  browser = await launchBrowser()
  page = await newPage(browser)
})

afterEach(async () => {
  // Port 8000 is the service's fixed port; nothing of a test may hold it afterwards.
  await lodop?.stop()
  lodop = null
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

// A fresh page, so the print frame starts without a service script from an earlier test.
async function openSales() {
  await page.goto(harness.url + '/sale')
  await page.locator('.el-table__body tr.el-table__row').first().waitFor()
}

async function printFirstRow() {
  await page.locator('.el-table__body tr.el-table__row').first().getByText('打印').click()
}

async function recorded() {
  await expect.poll(() => lodop!.records.length, { timeout: 5000 }).toBe(1)
  return lodop!.records[0]
}

describe('with the print service running', () => {
  it.each<LodopMode>(['ok', 'getCLodop'])('makes the four calls in order through %s', async (mode) => {
    lodop = await startFakeLodop(mode)
    await openSales()
    await printFirstRow()
    const { calls } = await recorded()
    const html = String(calls[2]?.[5])
    expect(calls).toEqual([
      ['PRINT_INIT', '货栈宝-' + orderNo],
      ['SET_PRINT_PAGESIZE', 1, 0, 0, 'A4'],
      ['ADD_PRINT_HTM', 10, 10, '100%', '100%', html],
      ['PRINT'],
    ])
    expect(lodop.requests[0]).toEqual({ url: '/CLodopfuncs.js?priority=1', host: 'localhost:8000' })
    expect(await toast(page, '未检测到 Lodop 打印服务').count()).toBe(0)
    printed = html
  })

  it('hands over the whole document: title, escaped texts, blank rows, defaults for empty fields', () => {
    const body = printed.slice(printed.indexOf('<tbody>'), printed.indexOf('</tbody>'))
    const rows = body.match(/<tr>.*?<\/tr>/g) ?? []
    expect(printed).toMatch(/^<!DOCTYPE html>\s*<html lang="zh-CN">/)
    expect(printed).toContain(`<title>${orderNo}</title>`)
    expect(printed).toContain('<h1>销售出库单</h1>')
    expect(printed).toContain('岚木商行&lt;出库&gt;')
    expect(printed).toContain('一号仓 &amp; 门市 · 销售出库单')
    expect(rows).toHaveLength(6)
    expect(rows[0]).toBe(
      '<tr><td class="c">1</td><td>SP001</td><td>&lt;b&gt;粗体&lt;/b&gt;饼干</td><td>200g</td><td class="c">盒</td>' +
        '<td class="r">1</td><td class="r">¥1234.50</td><td class="r">¥1234.50</td></tr>',
    )
    expect(rows[1]).toContain('<td class="r">2.50</td><td class="r">¥4.00</td><td class="r">¥10.00</td>')
    expect(rows.slice(2)).toEqual(Array(4).fill('<tr><td class="c">&nbsp;</td>' + '<td></td>'.repeat(7) + '</tr>'))
    expect(printed).toContain('客户：<b>—</b>')
    expect(printed).toContain('备注：无')
    expect(printed).toContain('合计金额：<b>¥1244.50</b>')
    expect(printed).toMatch(/打印时间：\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}/)
    expect(printed).toMatch(/<img src="data:image\/png;base64,[A-Za-z0-9+/=]+" alt="岚木软件">/)
  })

  it('prints as one A4 page holding every line', async () => {
    mkdirSync(SCREENSHOTS, { recursive: true })
    const pdf = join(SCREENSHOTS, 'order-print.pdf')
    const sheet = await browser.newPage({ viewport: { width: 794, height: 1123 } })
    await sheet.setContent(printed)
    await sheet.pdf({ path: pdf, format: 'A4', printBackground: true })
    await sheet.screenshot({ path: join(SCREENSHOTS, 'order-print.png'), animations: 'disabled' })
    await sheet.close()
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })
    expect(info).toMatch(/^Pages:\s+1$/m)
    expect(info).toMatch(/^Page size:\s+59[56]\.\d+ x 84[12]\.\d+ pts \(A4\)$/m)
    const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' })
    for (const expected of [
      orderNo, '销售出库单', '序号 商品编码 商品名称 规格 单位 数量 单价 金额', '<b>粗体</b>饼干', '¥1234.50', '散装大米', '2.50', '合计金额：¥1244.50', '备注：无', '客户：—',
      '仓管员：____________', '岚木软件 · 货栈宝 TallyBarn',
    ]) {
      expect(text.replace(/[ \t]+/g, ' ')).toContain(expected.replace(/[ \t]+/g, ' '))
    }
  })

  it('runs the service script where it cannot reach the page or its binding', async () => {
    lodop = await startFakeLodop('probe')
    await openSales()
    await printFirstRow()
    const { calls, probes } = await recorded()
    expect(calls.map((c) => c[0])).toEqual(['PRINT_INIT', 'SET_PRINT_PAGESIZE', 'ADD_PRINT_HTM', 'PRINT'])
    expect(probes).toEqual({
      'own binding': 'blocked: undefined',
      'parent binding': 'blocked: SecurityError',
      'top document': 'blocked: SecurityError',
      opener: 'blocked: none',
      storage: 'blocked: SecurityError',
      cookies: 'blocked: SecurityError',
      'harness call': 'blocked: TypeError',
    })
    // The page itself still has its binding.
    expect(await page.evaluate(() => typeof window.tallybarn?.App?.ListUsers)).toBe('function')
  })
})

describe('without a usable print service', () => {
  // A service that answers (or refuses the connection) decides at once; one that never answers
  // is given up at the 2500 ms readiness limit.
  it.each<{ mode: LodopMode | 'absent'; atLeast: number; below: number }>([
    { mode: 'absent', atLeast: 0, below: 2500 },
    { mode: 'empty', atLeast: 0, below: 2500 },
    { mode: 'throws', atLeast: 0, below: 2500 },
    { mode: 'hang', atLeast: 2500, below: 4500 },
  ])('falls back to the system print dialog ($mode)', async ({ mode, atLeast, below }) => {
    if (mode !== 'absent') lodop = await startFakeLodop(mode)
    await openSales()
    // The fallback writes the document into a frame of its own and prints that frame.
    const fallback = page.waitForFunction(
      (no) => [...document.querySelectorAll('iframe:not([sandbox])')].some((f) => (f as HTMLIFrameElement).contentDocument?.title === no),
      orderNo,
      { timeout: 4000 },
    )
    const started = Date.now()
    await printFirstRow()
    await toast(page, '未检测到 Lodop 打印服务，已使用系统打印').waitFor({ timeout: 4000 })
    const elapsed = Date.now() - started
    await fallback
    expect(elapsed).toBeGreaterThanOrEqual(atLeast)
    expect(elapsed).toBeLessThan(below)
    expect(lodop?.records ?? []).toEqual([])
  })

  it('prints from the details dialog too', async () => {
    await openSales()
    await page.locator('.el-table__body tr.el-table__row').first().getByText('详情').click()
    await page.getByRole('button', { name: '打印单据' }).click()
    await toast(page, '未检测到 Lodop 打印服务，已使用系统打印').waitFor()
  })
})
