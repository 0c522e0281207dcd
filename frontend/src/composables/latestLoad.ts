// Loading a screen's list when searches overlap: only the newest call's answer fills the list,
// and only its failure is shown; the list stays as it was on a failure.
import { ref, type Ref } from 'vue'
import { showError } from '@/utils/notify'

export function useLatestLoad<T>(rows: Ref<T[]>, fetch: () => Promise<T[] | null | undefined>) {
  const loading = ref(false)
  let latest = 0

  async function load() {
    const mine = ++latest
    loading.value = true
    try {
      const list = await fetch()
      if (mine === latest) rows.value = list ?? []
    } catch (err) {
      if (mine === latest) showError(err)
    } finally {
      if (mine === latest) loading.value = false
    }
  }

  return { loading, load }
}
