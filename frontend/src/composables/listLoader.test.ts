import { afterEach, describe, expect, it, vi } from 'vitest'
import { isReactive } from 'vue'
import { toasts } from '@/test/mountScreen'
import { useListLoader } from './listLoader'

afterEach(() => {
  document.body.innerHTML = ''
})

function deferred<T>() {
  let ok!: (v: T) => void
  let fail!: (e: Error) => void
  const promise = new Promise<T>((a, b) => ((ok = a), (fail = b)))
  return { promise, ok, fail }
}

describe('useListLoader', () => {
  it('lets only the newest of overlapping loads fill the list and clear the flag', async () => {
    const answers = [deferred<number[]>(), deferred<number[]>()]
    let call = 0
    const { rows, loading, load } = useListLoader(() => answers[call++].promise)
    const first = load()
    const second = load()
    answers[1].ok([2])
    await second
    expect([rows.value, loading.value]).toEqual([[2], false])
    answers[0].ok([1])
    await first
    expect(rows.value).toEqual([2])
  })

  it('keeps the rows shown and says why when a load fails', async () => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce([{ id: 1 }])
      .mockRejectedValueOnce(new Error('数据库已关闭'))
    const { rows, loading, load } = useListLoader(fetch)
    await load()
    await load()
    expect(rows.value).toEqual([{ id: 1 }])
    expect(loading.value).toBe(false)
    await vi.waitFor(() => expect(toasts()).toEqual(['Error: 数据库已关闭']))
  })

  it('holds the answered rows as they came, not as deep proxies, and a null answer as empty', async () => {
    const list = [{ id: 1, name: '可乐' }]
    const fetch = vi.fn().mockResolvedValueOnce(list).mockResolvedValueOnce(null)
    const { rows, load } = useListLoader(fetch)
    await load()
    expect(rows.value).toBe(list)
    expect(isReactive(rows.value[0])).toBe(false)
    await load()
    expect(rows.value).toEqual([])
  })
})
