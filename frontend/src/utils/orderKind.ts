// What differs between the purchase and the sale screens, and the stock rule of a sale's lines.
import type { Goods, Order, OrderInput, PartnerKind } from '@/api/types'
import { api } from '@/api'
import type { OrderKind } from '@/print'

export interface OrderKindText {
  heading: string
  allPartners: string
  keywordPlaceholder: string
  addButton: string
  numberColumn: string
  partnerLabel: string
  timeLabel: string
  dialogTitle: string
  partnerPlaceholder: string
  hint: string
  priceColumn: string
  saveButton: string
  partnerMissing: string
  savedEnding: string
  // 本单收款 / 本单付款, and what is left: 未收 / 未付.
  payLabel: string
  owedLabel: string
  partnerKind: PartnerKind
  priceOf: (g: Goods) => number
  list: typeof api.listPurchases
  listPage: typeof api.listPurchasesPage
  create: (input: OrderInput) => Promise<Order>
  get: (id: number) => Promise<Order>
  remove: (id: number) => Promise<null>
}

export const ORDER_KINDS: Record<OrderKind, OrderKindText> = {
  purchase: {
    heading: '采购入库',
    allPartners: '全部供应商',
    keywordPlaceholder: '入库单号搜索',
    addButton: '+ 新增入库单',
    numberColumn: '入库单号',
    partnerLabel: '供应商',
    timeLabel: '入库时间',
    dialogTitle: '新增采购入库单',
    partnerPlaceholder: '选择供应商',
    hint: '入库保存后自动增加库存',
    priceColumn: '入库单价',
    saveButton: '保存并入库',
    partnerMissing: '请选择供应商',
    savedEnding: '增加',
    payLabel: '本单付款',
    owedLabel: '未付',
    partnerKind: 'supplier',
    priceOf: (g) => g.costPrice,
    list: (q) => api.listPurchases(q),
    listPage: (q, page, size) => api.listPurchasesPage(q, page, size),
    create: (input) => api.createPurchase(input),
    get: (id) => api.getPurchase(id),
    remove: (id) => api.deletePurchase(id),
  },
  sale: {
    heading: '销售出库',
    allPartners: '全部客户',
    keywordPlaceholder: '出库单号搜索',
    addButton: '+ 新增出库单',
    numberColumn: '出库单号',
    partnerLabel: '客户',
    timeLabel: '出库时间',
    dialogTitle: '新增销售出库单',
    partnerPlaceholder: '选择客户',
    hint: '出库保存后自动扣减库存，库存不足将拦截',
    priceColumn: '销售单价',
    saveButton: '保存并出库',
    partnerMissing: '请选择客户',
    savedEnding: '扣减',
    payLabel: '本单收款',
    owedLabel: '未收',
    partnerKind: 'customer',
    priceOf: (g) => g.salePrice,
    list: (q) => api.listSales(q),
    listPage: (q, page, size) => api.listSalesPage(q, page, size),
    create: (input) => api.createSale(input),
    get: (id) => api.getSale(id),
    remove: (id) => api.deleteSale(id),
  },
}

export interface LineLike {
  goodsId: number | null | undefined
  num: number | null | undefined
}

// For each line in order, the quantity of its goods on the order up to and including that line
// (0 for a line without goods): one goods spread over several lines must not sell more than its
// stock in total, so each line is judged by this running total.
export function runningTotals(lines: readonly LineLike[]): number[] {
  const taken = new Map<number, number>()
  return lines.map((line) => {
    if (!line.goodsId) return 0
    const total = (taken.get(line.goodsId) ?? 0) + Number(line.num ?? 0)
    taken.set(line.goodsId, total)
    return total
  })
}
