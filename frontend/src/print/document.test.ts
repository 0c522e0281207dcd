import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import type { Order, OrderItem } from '@/api/types'
import { buildPrintHtml, escapeHtml, printMoney, printQty } from './document'

const item = (n: number): OrderItem => ({
  goodsId: n,
  goodsCode: 'SP' + n,
  goodsName: '商品' + n,
  spec: '',
  unit: '个',
  num: 1,
  price: 2,
  subtotal: 2,
})
const order = (items: OrderItem[], extra: Partial<Order> = {}): Order => ({
  id: 1,
  orderNo: 'RK20240315001',
  partnerId: 3,
  partnerName: '华联',
  totalMoney: 2 * items.length,
  remark: '',
  createUser: 'admin',
  createTime: '2024-03-15 09:00:00',
  itemCount: items.length,
  items,
  ...extra,
})
const bodyRows = (html: string) =>
  html.slice(html.indexOf('<tbody>'), html.indexOf('</tbody>')).match(/<tr>/g)?.length ?? 0
const blankRows = (html: string) => html.split('<td class="c">&nbsp;</td>').length - 1

describe('text helpers', () => {
  it.each([
    { value: '<b>A&B</b>', expected: '&lt;b&gt;A&amp;B&lt;/b&gt;' },
    { value: '&lt;', expected: '&amp;lt;' },
    { value: '"引号" \'单\'', expected: '"引号" \'单\'' },
    { value: null, expected: '' },
    { value: undefined, expected: '' },
    { value: 12, expected: '12' },
  ])('escapes $value', ({ value, expected }) => {
    expect(escapeHtml(value)).toBe(expected)
  })

  it.each([
    { value: 1234.5, money: '¥1234.50', qty: '1234.50' },
    { value: 3, money: '¥3.00', qty: '3' },
    { value: 2.5, money: '¥2.50', qty: '2.50' },
    { value: 0.125, money: '¥0.13', qty: '0.13' },
    { value: '', money: '¥0.00', qty: '0' },
    { value: null, money: '¥0.00', qty: '0' },
    { value: undefined, money: '¥0.00', qty: '0' },
  ])('prints $value as $money and $qty', ({ value, money, qty }) => {
    expect(printMoney(value)).toBe(money)
    expect(printQty(value)).toBe(qty)
  })
})

describe('buildPrintHtml', () => {
  it.each([
    { lines: 0, rows: 6, blanks: 6 },
    { lines: 2, rows: 6, blanks: 4 },
    { lines: 6, rows: 6, blanks: 0 },
    { lines: 9, rows: 9, blanks: 0 },
  ])('fills $lines lines up to $rows body rows', ({ lines, rows, blanks }) => {
    const html = buildPrintHtml(order(Array.from({ length: lines }, (_, i) => item(i + 1))), {}, 'purchase')
    expect(bodyRows(html)).toBe(rows)
    expect(blankRows(html)).toBe(blanks)
  })

  it('uses the defaults for missing settings and the texts of the kind', () => {
    const purchase = buildPrintHtml(order([item(1)]), { printTitle: '', warehouseName: '' }, 'purchase')
    expect(purchase).toContain('<div class="brand">货栈宝进销存单据</div>')
    expect(purchase).toContain('默认仓库 · 采购入库单')
    expect(purchase).toContain('供应商：<b>华联</b>')
    expect(purchase).toContain('入库时间：<b>2024-03-15 09:00:00</b>')
    expect(purchase).toContain('供应商签字：____________')
    expect(purchase).not.toContain('<img')
    const sale = buildPrintHtml(order([item(1)], { partnerName: '', remark: '  ' }), null, 'sale')
    expect(sale).toContain('<h1>销售出库单</h1>')
    expect(sale).toContain('客户：<b>—</b>')
    expect(sale).toContain('出库时间：')
    // A remark of blanks is shown as typed: only an empty remark reads 无.
    expect(sale).toContain('备注：  </div>')
  })

  it('shows the logo only when there is one', () => {
    const html = buildPrintHtml(order([]), {}, 'sale', 'data:image/png;base64,AAAA')
    expect(html).toContain('<img src="data:image/png;base64,AAAA" alt="岚木软件">')
  })
})

// The print frame's own script may run only by the hash both servers put in its policy.
it('lets the print frame run its script under the policy the servers send', () => {
  const page = readFileSync(resolve(__dirname, '../../public/print-frame.html'), 'utf8')
  const script = /<script>([\s\S]*?)<\/script>/.exec(page)![1]
  const hash = createHash('sha256').update(script, 'utf8').digest('base64')
  const header = readFileSync(resolve(__dirname, '../../../src/bundle/bundle.h'), 'utf8')
  expect(header).toContain(`'sha256-${hash}'`)
})
