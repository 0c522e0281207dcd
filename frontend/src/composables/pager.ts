// Client-side paging of a list a screen holds: the listings answer every row at once.
import { computed, ref, toValue, watch, type MaybeRefOrGetter } from 'vue'

export function usePager<T>(list: MaybeRefOrGetter<T[] | null | undefined>, size = 20) {
  const page = ref(1)
  const pageSize = ref(size)
  // A list that is not there yet pages as an empty one.
  const rows = () => toValue(list) ?? []
  const total = computed(() => rows().length)
  const paged = computed(() => {
    const start = (page.value - 1) * pageSize.value
    return rows().slice(start, start + pageSize.value)
  })
  // Synchronous, so a shrunken list never renders an empty page beyond its end.
  watch(
    total,
    (n) => {
      const last = Math.max(1, Math.ceil(n / pageSize.value))
      if (page.value > last) page.value = last
    },
    { flush: 'sync' },
  )
  return { page, total, paged, pageSize }
}
