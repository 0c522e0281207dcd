import { describe, expect, it } from 'vitest'
import { markRaw, ref, shallowRef } from 'vue'
import { usePager } from './pager'

const rows = (n: number) => Array.from({ length: n }, (_, i) => i + 1)

describe('usePager', () => {
  it('slices the list into pages of 20 by default', () => {
    const list = ref(rows(41))
    const { page, total, paged, pageSize } = usePager(list)
    expect([page.value, total.value, pageSize.value]).toEqual([1, 41, 20])
    expect(paged.value).toEqual(rows(20))
    page.value = 3
    expect(paged.value).toEqual([41])
  })

  it.each([
    { from: 41, page: 3, to: 25, expected: 2 },
    { from: 41, page: 3, to: 0, expected: 1 },
    { from: 41, page: 3, to: 40, expected: 2 },
    { from: 41, page: 2, to: 25, expected: 2 },
    { from: 41, page: 3, to: 60, expected: 3 },
  ])(
    'on page $page of $from rows, shrinking to $to rows, shows page $expected',
    ({ from, page: start, to, expected }) => {
      const list = ref(rows(from))
      const { page, paged } = usePager(list)
      page.value = start
      list.value = rows(to)
      expect(page.value).toBe(expected)
      expect(paged.value).toEqual(rows(to).slice((expected - 1) * 20, expected * 20))
    },
  )

  it('keeps a page in range when the content changes but not the length', () => {
    const list = ref(rows(41))
    const { page, paged } = usePager(list)
    page.value = 2
    list.value = rows(41).map((n) => n * 10)
    expect(page.value).toBe(2)
    expect(paged.value[0]).toBe(210)
  })

  it('pages a raw list held in a shallow ref and follows its replacement', () => {
    const list = shallowRef(markRaw(rows(45)))
    const { page, total, paged } = usePager(list)
    page.value = 3
    expect(paged.value).toEqual(rows(45).slice(40))
    list.value = markRaw(rows(30))
    expect([page.value, total.value]).toEqual([2, 30])
    expect(paged.value).toEqual(rows(30).slice(20))
  })

  it('honours another page size', () => {
    const { page, paged } = usePager(ref(rows(12)), 5)
    page.value = 3
    expect(paged.value).toEqual([11, 12])
  })
})
