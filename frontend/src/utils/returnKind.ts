// What differs between sale returns and purchase returns, and the limits of a return's lines.
import { api } from '@/api'
import type { Page, ReturnInput, ReturnOrder, ReturnQuery, ReturnSheet } from '@/api/types'
import type { OrderKind, ReturnKind } from '@/print'
import { formatNumber } from './format'

export interface ReturnKindText {
  tab: string
  allPartners: string
  partnerLabel: string
  orderColumn: string
  doneLabel: string
  hint: string
  savedEnding: string
  partnerKind: 'customer' | 'supplier'
  sheet: (orderId: number) => Promise<ReturnSheet>
  create: (input: ReturnInput) => Promise<ReturnOrder>
  listPage: (query: ReturnQuery, page: number, pageSize: number) => Promise<Page<ReturnOrder>>
  get: (id: number) => Promise<ReturnOrder>
  remove: (id: number) => Promise<null>
}

export const RETURN_OF: Record<OrderKind, ReturnKind> = { sale: 'saleReturn', purchase: 'purchaseReturn' }

export const RETURN_KINDS: Record<ReturnKind, ReturnKindText> = {
  saleReturn: {
    tab: '销售退货',
    allPartners: '全部客户',
    partnerLabel: '客户',
    orderColumn: '原出库单号',
    doneLabel: '已售',
    hint: '退货保存后自动增加库存',
    savedEnding: '增加',
    partnerKind: 'customer',
    sheet: (id) => api.getSaleReturnSheet(id),
    create: (input) => api.createSaleReturn(input),
    listPage: (q, page, size) => api.listSaleReturnsPage(q, page, size),
    get: (id) => api.getSaleReturn(id),
    remove: (id) => api.deleteSaleReturn(id),
  },
  purchaseReturn: {
    tab: '采购退货',
    allPartners: '全部供应商',
    partnerLabel: '供应商',
    orderColumn: '原入库单号',
    doneLabel: '已购',
    hint: '退货保存后自动扣减库存，库存不足将拦截',
    savedEnding: '扣减',
    partnerKind: 'supplier',
    sheet: (id) => api.getPurchaseReturnSheet(id),
    create: (input) => api.createPurchaseReturn(input),
    listPage: (q, page, size) => api.listPurchaseReturnsPage(q, page, size),
    get: (id) => api.getPurchaseReturn(id),
    remove: (id) => api.deletePurchaseReturn(id),
  },
}

export interface ReturnLineLike {
  goodsId: number
  goodsName: string
  returnable: number
  stockNum: number
  num: number | null | undefined
}

// The first refusal the backend would give for these lines, in its own words, or '' when none:
// a line beyond what it still has returnable, then (purchase returns) a goods whose lines
// together take more than its stock.
export function returnRefusal(kind: ReturnKind, lines: readonly ReturnLineLike[]): string {
  for (const l of lines) {
    const n = Number(l.num ?? 0)
    if (n > l.returnable)
      return `商品【${l.goodsName}】可退数量 ${formatNumber(l.returnable)}，本次退货 ${formatNumber(n)}`
  }
  if (kind === 'purchaseReturn') {
    const taken = new Map<number, number>()
    for (const l of lines) taken.set(l.goodsId, (taken.get(l.goodsId) ?? 0) + Number(l.num ?? 0))
    for (const l of lines) {
      const n = taken.get(l.goodsId) ?? 0
      if (n > l.stockNum)
        return `库存不足拦截：商品【${l.goodsName}】当前库存 ${formatNumber(l.stockNum)}，本次退货 ${formatNumber(n)}`
    }
  }
  return ''
}
