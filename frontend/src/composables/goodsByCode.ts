// A goods record by its exact code, as a scanner types it: the backend's search answers the best
// matches first, and only an exact code counts as found.
import { api } from '@/api'
import type { Goods } from '@/api/types'
import { trimText } from '@/utils/text'

export async function goodsByCode(code: string): Promise<Goods | undefined> {
  const typed = trimText(code)
  if (!typed) return undefined
  const found = (await api.searchGoods(typed, 20)) ?? []
  return found.find((g) => g.goodsCode === typed)
}
