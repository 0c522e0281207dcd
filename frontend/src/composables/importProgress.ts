// Polls the backend's import progress while an import call is pending. The import answers only
// when it has finished, so this is the one way to see it move.
import { onScopeDispose, shallowRef } from 'vue'
import { api } from '@/api'
import type { ImportProgress } from '@/api/types'

export function useImportProgress(intervalMs = 200) {
  // null while no import runs; readings of an earlier import (running false) never show.
  const progress = shallowRef<ImportProgress | null>(null)
  let timer: ReturnType<typeof setInterval> | undefined
  let asking = false

  async function poll() {
    if (asking) return
    asking = true
    try {
      const p = await api.importProgress()
      if (timer !== undefined) progress.value = p.running && p.total > 0 ? p : null
    } catch {
      // A missed reading only delays the bar; the import's own answer reports any failure.
    } finally {
      asking = false
    }
  }

  // Runs `work` with the bar fed until it settles.
  async function track<T>(work: () => Promise<T>): Promise<T> {
    stop()
    timer = setInterval(poll, intervalMs)
    try {
      return await work()
    } finally {
      stop()
    }
  }

  function stop() {
    if (timer !== undefined) clearInterval(timer)
    timer = undefined
    progress.value = null
  }

  onScopeDispose(stop)
  return { progress, track }
}
