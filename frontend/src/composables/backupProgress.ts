// Progress of the one long backup or restore call: while it runs, the backend's progress slot
// is read a few times a second; the words and the share to show follow from its phase.
import { onBeforeUnmount, shallowRef } from 'vue'
import { api } from '@/api'
import type { BackupProgress } from '@/api/types'

export type BackupTask = 'backup' | 'restore'

const POLL_MS = 250

const WORDS: Record<BackupTask, Record<BackupProgress['phase'], string>> = {
  backup: { '': '正在等待选择备份位置…', copy: '正在复制数据库…', check: '', replace: '' },
  restore: {
    '': '正在等待选择备份文件…',
    copy: '正在复制备份文件…',
    check: '正在检查备份文件完整性…',
    replace: '正在替换当前数据库…',
  },
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`
}

// The line under the buttons, e.g. "正在复制数据库… 1.5 MB / 3.0 MB".
export function progressText(task: BackupTask, p: BackupProgress): string {
  const words = WORDS[task][p.phase] || WORDS[task].copy
  return p.phase === 'copy' && p.total > 0 ? `${words} ${formatSize(p.done)} / ${formatSize(p.total)}` : words
}

// The share copied, 0 to 100; null where no share can be told (the bar then runs on its own).
export function progressPercent(p: BackupProgress): number | null {
  if (p.phase !== 'copy' || p.total <= 0) return null
  return Math.min(100, Math.floor((p.done * 100) / p.total))
}

export function useBackupProgress() {
  // The task that runs and its last known progress; null while none runs.
  const running = shallowRef<{ task: BackupTask; progress: BackupProgress } | null>(null)
  let current = 0
  let timer: ReturnType<typeof setTimeout> | undefined

  function poll(id: number, task: BackupTask) {
    timer = setTimeout(async () => {
      try {
        const progress = await api.backupProgress()
        if (id === current && progress) running.value = { task, progress }
      } catch {
        // The bar is a courtesy: a failed reading leaves the last one standing.
      }
      if (id === current) poll(id, task)
    }, POLL_MS)
  }

  function stop() {
    current++
    clearTimeout(timer)
    running.value = null
  }

  async function track<T>(task: BackupTask, call: () => Promise<T>): Promise<T> {
    const id = ++current
    running.value = { task, progress: { phase: '', done: 0, total: 0 } }
    poll(id, task)
    try {
      return await call()
    } finally {
      if (id === current) stop()
    }
  }

  onBeforeUnmount(stop)
  return { running, track }
}
