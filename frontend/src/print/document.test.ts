import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import type { CountItem, Order, OrderItem, ReturnOrder, StockCount } from '@/api/types'
import { buildCountHtml, buildPrintHtml, buildReturnHtml, escapeHtml, printMoney, printQty } from './document'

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
  paidMoney: 2 * items.length,
  payMethod: '现金',
  settledMoney: 0,
  owedMoney: 0,
  settlements: null,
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

describe('buildReturnHtml', () => {
  const ret = (extra: Partial<ReturnOrder> = {}): ReturnOrder => ({
    id: 4,
    returnNo: 'XT20240316001',
    orderId: 1,
    orderNo: 'CK20240315002',
    partnerId: 3,
    partnerName: '张三<便利店>',
    totalMoney: 4,
    remark: '包装破损',
    createUser: 'admin',
    createTime: '2024-03-16 10:00:00',
    itemCount: 2,
    refundMoney: 4,
    refundMethod: '现金',
    creditMoney: 0,
    items: [
      {
        lineId: 7,
        goodsId: 1,
        goodsCode: 'SP1',
        goodsName: '可乐',
        spec: '',
        unit: '罐',
        num: 1,
        price: 3,
        subtotal: 3,
      },
      {
        lineId: 8,
        goodsId: 2,
        goodsCode: 'SP2',
        goodsName: '水',
        spec: '',
        unit: '瓶',
        num: 0.5,
        price: 2,
        subtotal: 1,
      },
    ],
    ...extra,
  })

  it('prints the texts of each kind with the original order and the refund', () => {
    const sale = buildReturnHtml(ret(), {}, 'saleReturn')
    expect(sale).toContain('<title>XT20240316001</title>')
    expect(sale).toContain('<h1>销售退货单</h1>')
    expect(sale).toContain('客户：<b>张三&lt;便利店&gt;</b>')
    expect(sale).toContain('原单号：<b>CK20240315002</b>')
    expect(sale).toContain('退货时间：<b>2024-03-16 10:00:00</b>')
    expect(sale).toContain('<td class="r">0.50</td><td class="r">¥2.00</td><td class="r">¥1.00</td>')
    expect(sale).toContain('退款金额：<b>¥4.00</b>')
    expect(sale).toContain('备注：包装破损')
    expect(bodyRows(sale)).toBe(6)
    const purchase = buildReturnHtml(
      ret({ returnNo: 'CT20240316001', orderNo: '', partnerName: '' }),
      {},
      'purchaseReturn',
    )
    expect(purchase).toContain('<h1>采购退货单</h1>')
    expect(purchase).toContain('供应商：<b>—</b>')
    expect(purchase).toContain('原单号：<b>—</b>')
    expect(purchase).toContain('供应商签字：____________')
  })
})

describe('buildCountHtml', () => {
  const item = (goodsId: number, bookNum: number, countedNum: number, costPrice: number): CountItem => ({
    goodsId,
    goodsCode: 'SP' + goodsId,
    name: '商品' + goodsId,
    spec: '',
    unit: '个',
    bookNum,
    countedNum,
    diffNum: countedNum - bookNum,
    costPrice,
    diffMoney: (countedNum - bookNum) * costPrice,
  })
  const count = (items: CountItem[]): StockCount => ({
    id: 1,
    countNo: 'PD20240317001',
    scope: '分类：饮料',
    itemCount: items.length,
    gainNum: 2,
    lossNum: 3,
    gainMoney: 3,
    lossMoney: 6,
    remark: '',
    createUser: 'admin',
    createTime: '2024-03-17 18:00:00',
    items,
  })

  it('prints book, counted and signed differences with the gain and loss', () => {
    const html = buildCountHtml(count([item(1, 10, 12, 1.5), item(2, 8, 5, 2), item(3, 4, 4, 9)]), null)
    expect(html).toContain('<h1>库存盘点单</h1>')
    expect(html).toContain('盘点范围：<b>分类：饮料</b>')
    const cells = (no: number) => {
      const row = html.split('<tr>').find((r) => r.startsWith(`<td class="c">${no}</td>`))!
      return [...row.matchAll(/<td[^>]*>([^<]*)<\/td>/g)].slice(5).map((m) => m[0])
    }
    expect(cells(1)).toEqual([
      '<td class="r">10</td>',
      '<td class="r">12</td>',
      '<td class="r gain">+2</td>',
      '<td class="r gain">¥3.00</td>',
    ])
    expect(cells(2).slice(2)).toEqual(['<td class="r loss">-3</td>', '<td class="r loss">¥-6.00</td>'])
    expect(cells(3).slice(2)).toEqual(['<td class="r">0</td>', '<td class="r">¥0.00</td>'])
    expect(html).toContain('盘盈：2（¥3.00）')
    expect(html).toContain('盘亏：3（¥6.00）')
    expect(html).toContain('盈亏金额：<b>¥-3.00</b>')
    expect(html).toContain('盘点人：admin')
    // Blank rows have as many cells as the count's table has columns.
    expect(html).toContain('<tr><td class="c">&nbsp;</td>' + '<td></td>'.repeat(8) + '</tr>')
    expect(bodyRows(html)).toBe(6)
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
