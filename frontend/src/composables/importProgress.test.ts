import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { installBackend } from '@/test/mountScreen'
import { useImportProgress } from './importProgress'

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  delete window.tallybarn
})

// An import the test finishes, and a progress operation answering the readings in turn.
function backend(readings: { running: boolean; done: number; total: number }[]) {
  let finish!: (value: string) => void
  const ImportProgress = vi.fn(() => Promise.resolve(readings.length > 1 ? readings.shift() : readings[0]))
  installBackend({ ImportProgress })
  return { ImportProgress, work: () => new Promise<string>((ok) => (finish = ok)), finish: (v: string) => finish(v) }
}

describe('useImportProgress', () => {
  it('shows the running readings while the work is pending and nothing once it settles', async () => {
    const b = backend([
      // A reading left from an earlier import, before this one has read its file.
      { running: false, done: 500, total: 500 },
      { running: true, done: 0, total: 0 },
      { running: true, done: 120, total: 20000 },
      { running: true, done: 9000, total: 20000 },
    ])
    const scope = effectScope()
    const { progress, track } = scope.run(() => useImportProgress(200))!
    const result = track(b.work)
    const seen: unknown[] = []
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(200)
      seen.push(progress.value)
    }
    expect(seen).toEqual([
      null,
      null,
      { running: true, done: 120, total: 20000 },
      { running: true, done: 9000, total: 20000 },
    ])
    b.finish('answer')
    await expect(result).resolves.toBe('answer')
    expect(progress.value).toBeNull()
    const calls = b.ImportProgress.mock.calls.length
    await vi.advanceTimersByTimeAsync(1000)
    expect(b.ImportProgress.mock.calls.length).toBe(calls)
    scope.stop()
  })

  it('stops polling when a failed import rejects, and when the screen goes', async () => {
    const b = backend([{ running: true, done: 1, total: 2 }])
    const scope = effectScope()
    const { progress, track } = scope.run(() => useImportProgress(200))!
    await expect(track(() => Promise.reject(new Error('CSV 解析失败')))).rejects.toThrow('CSV 解析失败')
    await vi.advanceTimersByTimeAsync(1000)
    expect(b.ImportProgress).not.toHaveBeenCalled()

    void track(b.work)
    await vi.advanceTimersByTimeAsync(200)
    expect(progress.value).toEqual({ running: true, done: 1, total: 2 })
    scope.stop()
    const calls = b.ImportProgress.mock.calls.length
    await vi.advanceTimersByTimeAsync(1000)
    expect(b.ImportProgress.mock.calls.length).toBe(calls)
    expect(progress.value).toBeNull()
  })

  it('asks once at a time when the backend answers slower than the interval', async () => {
    const ImportProgress = vi.fn(() => new Promise(() => {}))
    installBackend({ ImportProgress })
    const scope = effectScope()
    const { track } = scope.run(() => useImportProgress(200))!
    void track(() => new Promise(() => {}))
    await vi.advanceTimersByTimeAsync(2000)
    expect(ImportProgress).toHaveBeenCalledTimes(1)
    scope.stop()
  })
})
