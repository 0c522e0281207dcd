// A screen's answered list with its loading flag. The list is held shallowly: its rows are never
// changed in place, and making 20 000 of them deeply reactive would freeze the screen.
import { ref, shallowRef } from 'vue'
import { showError } from '@/utils/notify'

export function useListLoader<T>(fetch: () => Promise<T[] | null>) {
  const rows = shallowRef<T[]>([])
  const loading = ref(false)
  // Loads overlap (a search typed while the last one runs); only the newest may fill the table.
  let seq = 0

  async function load(): Promise<void> {
    const mine = ++seq
    loading.value = true
    try {
      const list = await fetch()
      if (mine === seq) rows.value = list ?? []
    } catch (err) {
      // A failed load keeps the rows shown before.
      if (mine === seq) showError(err)
    } finally {
      if (mine === seq) loading.value = false
    }
  }

  return { rows, loading, load }
}
