// A list paged in the backend: the shown page's rows, the count of every matching row, and the
// pager's page. A load asks for the page shown; when the list has become shorter than that page
// it moves to the new last page, as the client-side pager does.
import { markRaw, ref, shallowRef, watch } from 'vue'
import type { Page } from '@/api/types'
import { showError } from '@/utils/notify'

export function usePagedList<T>(fetch: (page: number, pageSize: number) => Promise<Page<T> | null>, size = 20) {
  const rows = shallowRef<T[]>([])
  const total = ref(0)
  const page = ref(1)
  const pageSize = ref(size)
  const loading = ref(false)
  // Loads overlap (a search typed, or a page clicked, while the last one runs); only the newest
  // may fill the table.
  let seq = 0
  // The page whose rows are shown: the pager moving to it is no reason to load again.
  let shown = 1

  async function load(): Promise<void> {
    const mine = ++seq
    loading.value = true
    try {
      let want = page.value
      let answer = await fetch(want, pageSize.value)
      const last = Math.max(1, Math.ceil((answer?.total ?? 0) / pageSize.value))
      if (mine === seq && want > last) {
        want = last
        answer = await fetch(want, pageSize.value)
      }
      if (mine !== seq) return
      // Raw: rows are never changed in place, and the table would otherwise wrap each row in a
      // reactive proxy and read every cell through it, on every search.
      rows.value = markRaw(answer?.rows ?? [])
      total.value = answer?.total ?? 0
      shown = want
      page.value = want
    } catch (err) {
      // A failed load keeps the rows shown before, and the pager with them.
      if (mine === seq) {
        showError(err)
        page.value = shown
      }
    } finally {
      if (mine === seq) loading.value = false
    }
  }

  watch(page, (p) => {
    if (p !== shown) load()
  })

  return { rows, total, page, pageSize, loading, load }
}

// A paged list behind a filter form. A load takes the filter as it stands; paging keeps the
// filter of the last load, as paging through an answered list did.
export function useFilteredList<Q, T>(
  query: () => Q,
  fetch: (query: Q, page: number, pageSize: number) => Promise<Page<T> | null>,
  size = 20,
) {
  let applied = query()
  const list = usePagedList<T>((p, pageSize) => fetch(applied, p, pageSize), size)
  function load(): Promise<void> {
    applied = query()
    return list.load()
  }
  return { ...list, load }
}
