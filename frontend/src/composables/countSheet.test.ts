import { describe, expect, it } from 'vitest'
import { countTotals, round2, useCountEntries, type CountEntry } from './countSheet'

const goods = (goodsId: number, bookNum: number, costPrice = 2) => ({
  goodsId,
  goodsCode: 'SP' + goodsId,
  name: '商品' + goodsId,
  spec: '',
  unit: '个',
  categoryName: '',
  costPrice,
  bookNum,
})
const entry = (bookNum: number, countedNum: number, costPrice: number): CountEntry => ({
  ...goods(1, bookNum, costPrice),
  countedNum,
})

describe('countTotals', () => {
  it.each([
    {
      case: 'nothing counted',
      entries: [],
      expected: { counted: 0, gainNum: 0, lossNum: 0, gainMoney: 0, lossMoney: 0 },
    },
    {
      case: 'a gain, a loss and an even line',
      entries: [entry(10, 12, 1.5), entry(8, 5, 2), entry(4, 4, 9)],
      expected: { counted: 3, gainNum: 2, lossNum: 3, gainMoney: 3, lossMoney: 6 },
    },
    {
      // Each line is rounded as the backend stores it, then summed: 3 × 0.335 would give 1.01.
      case: 'money rounded per line',
      entries: [entry(0, 1, 0.335), entry(0, 1, 0.335), entry(0, 1, 0.335)],
      expected: { counted: 3, gainNum: 3, lossNum: 0, gainMoney: 1.02, lossMoney: 0 },
    },
    {
      case: 'fractional quantities',
      entries: [entry(2.5, 1.25, 4)],
      expected: { counted: 1, gainNum: 0, lossNum: 1.25, gainMoney: 0, lossMoney: 5 },
    },
  ])('sums $case', ({ entries, expected }) => {
    expect(countTotals(entries)).toEqual(expected)
  })

  it.each([
    { x: 0.125, expected: 0.13 },
    { x: -0.125, expected: -0.13 },
    { x: 2.675, expected: 2.68 },
    { x: -3, expected: -3 },
  ])('rounds $x half away from zero', ({ x, expected }) => {
    expect(round2(x)).toBe(expected)
  })
})

describe('useCountEntries', () => {
  it('keeps the book stock a goods was first counted against when a later page reads another', () => {
    const e = useCountEntries()
    e.set(goods(1, 10), 9)
    e.set(goods(1, 7), 8)
    expect(e.get(1)).toMatchObject({ bookNum: 10, countedNum: 8 })
    expect(e.totals.value).toMatchObject({ counted: 1, lossNum: 2 })
  })

  it('takes a goods off the count when its figure is cleared, and counts 0 as a figure', () => {
    const e = useCountEntries()
    e.set(goods(1, 5), 0)
    e.set(goods(2, 5), 3)
    e.set(goods(2, 5), undefined)
    expect(e.list.value.map((x) => [x.goodsId, x.countedNum])).toEqual([[1, 0]])
    expect(e.totals.value).toMatchObject({ counted: 1, lossNum: 5, lossMoney: 10 })
  })

  it('counts scans one by one on top of a typed figure', () => {
    const e = useCountEntries()
    e.add(goods(1, 4))
    e.add(goods(1, 4))
    expect(e.get(1)?.countedNum).toBe(2)
    e.set(goods(1, 4), 10)
    e.add(goods(1, 6))
    expect(e.get(1)).toMatchObject({ bookNum: 4, countedNum: 11 })
  })

  it('rebases changed goods on their new book stock and leaves the others', () => {
    const e = useCountEntries()
    e.set(goods(1, 10), 9)
    e.set(goods(2, 3), 3)
    e.rebase([{ goodsId: 1, bookNum: 8, countedNum: 7 }])
    expect(e.list.value.map((x) => [x.goodsId, x.bookNum, x.countedNum])).toEqual([
      [1, 8, 7],
      [2, 3, 3],
    ])
  })
})
