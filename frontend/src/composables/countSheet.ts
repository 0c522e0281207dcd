// The counted figures of one stock count sheet, kept apart from the sheet's pages: a count of
// tens of thousands of goods is entered page by page, and what was entered on page 3 must
// still be there (and in the totals) while page 40 is shown. The map itself is not reactive;
// a version number tells the screen that it changed.
import { computed, ref } from 'vue'

export interface CountEntry {
  goodsId: number
  goodsCode: string
  name: string
  spec: string
  unit: string
  categoryName: string
  costPrice: number
  // The book stock as the sheet read it when the goods was counted: saving is refused for a
  // goods whose stock moved since.
  bookNum: number
  countedNum: number
}

export interface CountTotals {
  counted: number
  gainNum: number
  lossNum: number
  gainMoney: number
  lossMoney: number
}

// The backend's money rounding: half away from zero.
export function round2(x: number): number {
  return (Math.sign(x) * Math.round(Math.abs(x) * 100)) / 100
}

export const diffOf = (e: Pick<CountEntry, 'bookNum' | 'countedNum'>) => e.countedNum - e.bookNum
export const diffMoneyOf = (e: Pick<CountEntry, 'bookNum' | 'countedNum' | 'costPrice'>) =>
  round2(diffOf(e) * e.costPrice)

export function countTotals(entries: Iterable<CountEntry>): CountTotals {
  const t: CountTotals = { counted: 0, gainNum: 0, lossNum: 0, gainMoney: 0, lossMoney: 0 }
  for (const e of entries) {
    t.counted++
    const d = diffOf(e)
    if (d > 0) {
      t.gainNum += d
      t.gainMoney += diffMoneyOf(e)
    } else if (d < 0) {
      t.lossNum -= d
      t.lossMoney -= diffMoneyOf(e)
    }
  }
  t.gainMoney = round2(t.gainMoney)
  t.lossMoney = round2(t.lossMoney)
  return t
}

export function useCountEntries() {
  const map = new Map<number, CountEntry>()
  const version = ref(0)
  const touched = () => version.value++

  const get = (goodsId: number): CountEntry | undefined => (version.value, map.get(goodsId))

  // Enters a counted figure for a goods of the sheet; no figure takes the goods off the count.
  // A goods counted before keeps the book stock it was counted against.
  function set(goods: Omit<CountEntry, 'countedNum'>, counted: number | null | undefined) {
    if (counted == null || !Number.isFinite(counted)) map.delete(goods.goodsId)
    else
      map.set(goods.goodsId, {
        ...goods,
        bookNum: map.get(goods.goodsId)?.bookNum ?? goods.bookNum,
        countedNum: counted,
      })
    touched()
  }

  // One more of a goods (a scan): counts it from 0 when it was not counted yet.
  function add(goods: Omit<CountEntry, 'countedNum'>, n = 1): CountEntry {
    const before = map.get(goods.goodsId)
    const entry = before ? { ...before, countedNum: before.countedNum + n } : { ...goods, countedNum: n }
    map.set(goods.goodsId, entry)
    touched()
    return entry
  }

  // Takes a new book stock (and a recounted figure) for goods whose stock moved meanwhile.
  function rebase(changes: readonly { goodsId: number; bookNum: number; countedNum: number }[]) {
    for (const c of changes) {
      const e = map.get(c.goodsId)
      if (e) map.set(c.goodsId, { ...e, bookNum: c.bookNum, countedNum: c.countedNum })
    }
    touched()
  }

  function clear() {
    map.clear()
    touched()
  }

  const list = computed(() => (version.value, [...map.values()]))
  const totals = computed(() => countTotals(list.value))

  return { get, set, add, rebase, clear, list, totals, version }
}
