import { describe, expect, it } from 'vitest'
import type { MoneyDoc, Order, Statement } from '@/api/types'
import { buildPrintHtml } from './document'
import { buildMoneyHtml, buildStatementHtml, periodText } from './statement'

const st: Statement = {
  partnerId: 3,
  partnerName: '<街角>便利店',
  kind: 'customer',
  startDate: '2027-01-01',
  endDate: '',
  openingBalance: 20,
  closingBalance: 80,
  chargeTotal: 100,
  paidTotal: 40,
  total: 2,
  rows: [
    {
      time: '2027-01-02 09:00:00',
      docKind: 'sale',
      docId: 1,
      docNo: 'CK1',
      label: '销售出库',
      charge: 100,
      paid: 60,
      balance: 60,
      remark: '',
    },
    {
      time: '2027-01-05 10:00:00',
      docKind: 'receipt',
      docId: 2,
      docNo: 'SK1',
      label: '收款单',
      charge: 0,
      paid: -20,
      balance: 80,
      remark: 'a<b',
    },
  ],
}

const bodyRows = (html: string) => [...html.matchAll(/<tr><td class="c">(\d+)<\/td>(.*?)<\/tr>/g)].map((m) => m[0])

describe('buildStatementHtml', () => {
  it('prints each row with what it added, paid and the balance after it', () => {
    const html = buildStatementHtml(st, { printTitle: '岚木商行' }, '2027-01-31')
    const rows = bodyRows(html)
    expect(rows).toHaveLength(2)
    expect(rows[0]).toContain('<td class="r">¥100.00</td><td class="r">¥60.00</td><td class="r">¥60.00</td>')
    // Nothing added: a blank cell, not ¥0.00; a negative payment keeps its sign.
    expect(rows[1]).toContain('<td class="r"></td><td class="r">¥-20.00</td><td class="r">¥80.00</td><td>a&lt;b</td>')
    expect(html).toContain('<h1>客户对账单</h1>')
    expect(html).toContain('客户：<b>&lt;街角&gt;便利店</b>')
    expect(html).toContain('对账期间：<b>2027-01-01 至 今</b>')
    expect(html).toContain('期初余额：<b>¥20.00</b>')
    expect(html).toContain('期末余额：<b>¥80.00</b>')
  })

  it.each([
    { start: '', end: '', expected: '全部' },
    { start: '2027-01-01', end: '2027-01-31', expected: '2027-01-01 至 2027-01-31' },
    { start: '', end: '2027-01-31', expected: '最早 至 2027-01-31' },
  ])('names the period $start–$end "$expected"', ({ start, end, expected }) => {
    expect(periodText(start, end)).toBe(expected)
  })
})

describe('buildMoneyHtml', () => {
  it('prints a receipt with the documents it paid and the credit left over', () => {
    const doc: MoneyDoc = {
      id: 1,
      docNo: 'SK20270105001',
      kind: 'receipt',
      partnerId: 3,
      partnerName: '街角便利店',
      amount: 150,
      method: '微信',
      docDate: '2027-01-05',
      remark: '',
      createUser: 'admin',
      createTime: '2027-01-05 10:00:00',
      appliedMoney: 100,
      creditMoney: 50,
      settlements: [{ docKind: 'sale', docId: 1, docNo: 'CK1', docTime: '2027-01-02 09:00:00', amount: 100 }],
    }
    const html = buildMoneyHtml(doc, {})
    expect(html).toContain('<h1>收款单</h1>')
    expect(html).toContain('<td class="c">销售出库</td><td>CK1</td>')
    expect(html).toContain('记为预收：¥50.00')
    expect(html).toContain('收款金额：<b>¥150.00</b>')
    expect(html).toContain('收款方式：<b>微信</b>')
  })
})

describe('an order owed in part', () => {
  const order = (paidMoney: number, owedMoney: number): Order => ({
    id: 1,
    orderNo: 'CK1',
    partnerId: 3,
    partnerName: '街角便利店',
    totalMoney: 300,
    remark: '',
    createUser: 'admin',
    createTime: '2027-01-20 09:00:00',
    itemCount: 0,
    items: [],
    paidMoney,
    payMethod: '微信',
    settledMoney: 0,
    owedMoney,
    settlements: null,
  })

  it.each([
    {
      kind: 'sale' as const,
      paid: 100,
      owed: 200,
      expected: '<span>本单收款：¥100.00</span><span>未收：¥200.00</span>',
    },
    {
      kind: 'purchase' as const,
      paid: 0,
      owed: 300,
      expected: '<span>本单付款：¥0.00</span><span>未付：¥300.00</span>',
    },
  ])('prints what was paid and is owed on a $kind', ({ kind, paid, owed, expected }) => {
    expect(buildPrintHtml(order(paid, owed), {}, kind)).toContain(`${expected}<span>合计金额：<b>¥300.00</b></span>`)
  })

  it('prints the total alone once paid in full', () => {
    expect(buildPrintHtml(order(300, 0), {}, 'sale')).not.toContain('未收')
  })
})
