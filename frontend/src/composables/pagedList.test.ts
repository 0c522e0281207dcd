import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, reactive } from 'vue'
import { toasts } from '@/test/mountScreen'
import type { Page } from '@/api/types'
import { useFilteredList, usePagedList } from './pagedList'

afterEach(() => {
  document.body.innerHTML = ''
})

// A backend over `count` numbered rows that records the pages asked for.
function backend(count: () => number) {
  const asked: number[] = []
  const fetch = async (page: number, size: number): Promise<Page<number>> => {
    asked.push(page)
    const all = Array.from({ length: count() }, (_, i) => i + 1)
    return { rows: all.slice((page - 1) * size, page * size), total: all.length }
  }
  return { asked, fetch }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick()
}

describe('usePagedList', () => {
  it('loads the page the pager moves to, 20 rows a page', async () => {
    const b = backend(() => 41)
    const { rows, total, page, load } = usePagedList(b.fetch)
    await load()
    expect([rows.value.length, total.value, rows.value[0]]).toEqual([20, 41, 1])
    page.value = 3
    await settle()
    expect(rows.value).toEqual([41])
    expect(b.asked).toEqual([1, 3])
  })

  it.each([
    { from: 41, start: 3, to: 25, expected: 2 },
    { from: 41, start: 3, to: 0, expected: 1 },
    { from: 41, start: 3, to: 40, expected: 2 },
    { from: 41, start: 2, to: 25, expected: 2 },
    { from: 41, start: 3, to: 60, expected: 3 },
  ])(
    'on page $start of $from rows, reloaded at $to rows, shows page $expected',
    async ({ from, start, to, expected }) => {
      let count = from
      const b = backend(() => count)
      const { page, rows, load } = usePagedList(b.fetch)
      await load()
      page.value = start
      await settle()
      count = to
      await load()
      expect(page.value).toBe(expected)
      expect(rows.value[0] ?? null).toBe(to ? (expected - 1) * 20 + 1 : null)
    },
  )

  it('lets only the newest of overlapping loads fill the page; a failure keeps what is shown', async () => {
    const answers: ((p: Page<string>) => void)[] = []
    let fail = false
    const { rows, page, loading, load } = usePagedList<string>((p) => {
      if (fail) return Promise.reject(new Error('磁盘已满'))
      return new Promise((resolve) => answers.push((a) => resolve({ ...a, rows: [`${a.rows[0]}@${p}`] })))
    })
    const first = load()
    const second = load()
    answers[1]({ rows: ['新'], total: 1 })
    await second
    answers[0]({ rows: ['旧'], total: 1 })
    await first
    expect([rows.value, loading.value]).toEqual([['新@1'], false])
    fail = true
    page.value = 2
    await settle()
    expect(rows.value).toEqual(['新@1'])
    expect(page.value).toBe(1)
    expect(toasts()).toContain('Error: 磁盘已满')
  })
})

describe('useFilteredList', () => {
  it('pages with the filter of the last load, not the one being typed', async () => {
    const filter = reactive({ keyword: 'a' })
    const asked: [string, number][] = []
    const { page, load } = useFilteredList(
      () => ({ ...filter }),
      async (q, p) => {
        asked.push([q.keyword, p])
        return { rows: [p], total: 60 }
      },
    )
    await load()
    filter.keyword = 'b'
    page.value = 2
    await settle()
    await load()
    expect(asked).toEqual([
      ['a', 1],
      ['a', 2],
      ['b', 2],
    ])
  })
})
