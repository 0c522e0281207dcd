// The goods categories a filter or a picker offers, asked for once the screen is mounted. They are a
// convenience next to the screen's own work: when they cannot be had, none is offered and the rest
// still works.
import { onMounted, shallowRef } from 'vue'
import { api } from '@/api'
import type { Category } from '@/api/types'

export function useCategoryList() {
  const categories = shallowRef<Category[]>([])
  onMounted(async () => {
    try {
      categories.value = await api.listCategories()
    } catch {
      categories.value = []
    }
  })
  return categories
}
