import { describe, expect, it } from 'vitest'
import { applyOldestFirst, leftOwed, payNowRefusal, receiptRefusal, sumMoney, toCents } from './money'

describe('cents', () => {
  it.each([
    { values: [0.1, 0.1, 0.1], expected: 0.3 },
    { values: [33.33, 33.33, 33.34], expected: 100 },
    { values: [0.1, 0.2], expected: 0.3 },
    { values: ['1.25', null, undefined, ''], expected: 1.25 },
    { values: [-5, 5.01], expected: 0.01 },
  ])('sums $values to $expected exactly', ({ values, expected }) => {
    expect(sumMoney(values)).toBe(expected)
  })

  it.each([
    { total: 0.3, paid: 0.1 + 0.2, expected: 0 },
    { total: 100, paid: 66.66, expected: 33.34 },
    { total: 10, paid: 12, expected: 0 },
    { total: 10, paid: '', expected: 10 },
  ])('leaves $expected owed of $total paid $paid', ({ total, paid, expected }) => {
    expect(leftOwed(total, paid)).toBe(expected)
  })

  it('reads an unreadable figure as 0', () => {
    expect(toCents('abc')).toBe(0)
    expect(toCents(Number.NaN)).toBe(0)
  })
})

describe('payNowRefusal', () => {
  it.each([
    { label: '本单收款', total: 0.3, paid: 0.1 + 0.2, partner: true, expected: '' },
    { label: '本单收款', total: 100, paid: 0, partner: true, expected: '' },
    { label: '本单收款', total: 100, paid: 40, partner: true, expected: '' },
    { label: '本单收款', total: 100, paid: 100.01, partner: true, expected: '本单收款不能超过本单合计 ¥100' },
    { label: '本单付款', total: 12.5, paid: 13, partner: true, expected: '本单付款不能超过本单合计 ¥12.5' },
    { label: '本单退款', total: 8, paid: 9, partner: true, expected: '本单退款不能超过退货合计 ¥8' },
    { label: '本单收款', total: 100, paid: -1, partner: true, expected: '本单收款不能为负数' },
    { label: '本单收款', total: 100, paid: 99.99, partner: false, expected: '散客销售须全额收款' },
    { label: '本单退款', total: 100, paid: 0, partner: false, expected: '散客退货须全额退款' },
    { label: '本单收款', total: 100, paid: 100, partner: false, expected: '' },
  ])('$label $paid of $total (partner $partner): "$expected"', ({ label, total, paid, partner, expected }) => {
    expect(payNowRefusal(total, paid, partner, label)).toBe(expected)
  })
})

describe('applyOldestFirst', () => {
  const docs = [{ open: 30 }, { open: 0.1 }, { open: 50 }]
  it.each([
    { amount: 20, expected: [20, 0, 0] },
    { amount: 30.1, expected: [30, 0.1, 0] },
    { amount: 45, expected: [30, 0.1, 14.9] },
    { amount: 200, expected: [30, 0.1, 50] },
  ])('applies $amount as $expected', ({ amount, expected }) => {
    expect(applyOldestFirst(docs, amount).map((a) => a.applied)).toEqual(expected)
  })
})

describe('receiptRefusal', () => {
  const ticked = [{ open: 33.33 }, { open: 66.67 }]
  it.each([
    { amount: 100, ticked, expected: '' },
    { amount: 100.01, ticked, expected: '金额超过所选单据的未结金额 100.00' },
    { amount: 500, ticked: [], expected: '' },
    { amount: 0, ticked: [], expected: '金额须为大于 0 的数，最多两位小数' },
    { amount: -3, ticked: [], expected: '金额须为大于 0 的数，最多两位小数' },
    { amount: 1.005, ticked: [], expected: '金额须为大于 0 的数，最多两位小数' },
    { amount: undefined, ticked: [], expected: '金额须为大于 0 的数，最多两位小数' },
  ])('$amount against $ticked.length ticked: "$expected"', ({ amount, ticked, expected }) => {
    expect(receiptRefusal(amount, ticked)).toBe(expected)
  })
})
