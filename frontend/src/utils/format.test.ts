import { describe, expect, it } from 'vitest'
import { formatMoney, formatNumber, isLowStock } from './format'

describe('formatMoney', () => {
  it.each([
    { value: 1234567.5, expected: '¥1,234,567.50' },
    { value: 0, expected: '¥0.00' },
    { value: -1234, expected: '¥-1,234.00' },
    { value: 999.999, expected: '¥1,000.00' },
    { value: 100, expected: '¥100.00' },
    { value: 1000, expected: '¥1,000.00' },
    { value: -0.5, expected: '¥-0.50' },
    { value: 12.345678, expected: '¥12.35' },
    { value: '2500', expected: '¥2,500.00' },
    { value: '', expected: '¥0.00' },
    { value: null, expected: '¥0.00' },
    { value: undefined, expected: '¥0.00' },
    { value: -0.001, expected: '¥0.00' },
    { value: 1e21, expected: '¥1,000,000,000,000,000,000,000.00' },
    { value: -1.5e21, expected: '¥-1,500,000,000,000,000,000,000.00' },
  ])('formats $value as $expected', ({ value, expected }) => {
    expect(formatMoney(value)).toBe(expected)
  })
})

describe('formatNumber', () => {
  it.each([
    { value: 12, expected: '12' },
    { value: 1.5, expected: '1.5' },
    { value: 2.25, expected: '2.25' },
    { value: 0.1, expected: '0.1' },
    { value: 3.1, expected: '3.1' },
    { value: 1234567, expected: '1234567' },
    { value: -3, expected: '-3' },
    { value: -2.5, expected: '-2.5' },
    { value: 2.999, expected: '3' },
    { value: 0.004, expected: '0' },
    { value: -0.004, expected: '0' },
    { value: 100.5, expected: '100.5' },
    { value: '', expected: '0' },
    { value: null, expected: '0' },
    { value: 1e21, expected: '1000000000000000000000' },
  ])('formats $value as $expected', ({ value, expected }) => {
    expect(formatNumber(value)).toBe(expected)
  })
})

describe('isLowStock', () => {
  it.each([
    { stockNum: 5, warnStock: 5, low: true },
    { stockNum: 4.5, warnStock: 5, low: true },
    { stockNum: 5.01, warnStock: 5, low: false },
    { stockNum: -2, warnStock: 1, low: true },
    { stockNum: 0, warnStock: 0, low: false },
    { stockNum: -10, warnStock: 0, low: false },
    { stockNum: undefined, warnStock: 3, low: true },
    { stockNum: 1, warnStock: undefined, low: false },
  ])('stock $stockNum with threshold $warnStock is low: $low', ({ stockNum, warnStock, low }) => {
    expect(isLowStock({ stockNum, warnStock })).toBe(low)
  })
})
