// A document list's details dialog and its printing: either fetches the whole document by the
// row's id, and one print runs at a time. The document is only ever replaced, never changed in
// place, so it is held shallowly.
import { ref, shallowRef } from 'vue'
import type { PrintPlan } from '@/api/types'
import { showError } from '@/utils/notify'
import { usePrintJob } from './printJob'

export function useDocDetail<T>(
  get: (id: number) => Promise<T>,
  printDoc: (doc: T) => Promise<'lodop' | 'browser' | PrintPlan>,
) {
  const detailShown = ref(false)
  const detail = shallowRef<T | null>(null)
  const { printing, print } = usePrintJob()

  async function showDetail(row: { id: number }) {
    try {
      detail.value = await get(row.id)
      detailShown.value = true
    } catch (err) {
      showError(err)
    }
  }

  function printRow(row: { id: number }) {
    return print(async () => printDoc(await get(row.id)))
  }

  function printDetail() {
    const shown = detail.value
    if (shown) return print(() => printDoc(shown))
  }

  return { detailShown, detail, printing, showDetail, printRow, printDetail }
}
