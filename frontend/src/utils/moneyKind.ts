// What differs between receipts (收款单, from customers) and payments (付款单, to suppliers), and
// the names of the documents a statement or a settlement lists.
import { api } from '@/api'
import type { MoneyDoc, MoneyInput, MoneyQuery, Page, PartnerKind, StatementDocKind } from '@/api/types'

export interface MoneyKindText {
  // 收款单 / 付款单
  doc: string
  // 收款 / 付款
  action: string
  partnerLabel: string
  allPartners: string
  create: (input: MoneyInput) => Promise<MoneyDoc>
  listPage: (query: MoneyQuery, page: number, pageSize: number) => Promise<Page<MoneyDoc>>
  get: (id: number) => Promise<MoneyDoc>
  remove: (id: number) => Promise<null>
}

export const MONEY_KINDS: Record<PartnerKind, MoneyKindText> = {
  customer: {
    doc: '收款单',
    action: '收款',
    partnerLabel: '客户',
    allPartners: '全部客户',
    create: (input) => api.createReceipt(input),
    listPage: (q, page, size) => api.listReceiptsPage(q, page, size),
    get: (id) => api.getReceipt(id),
    remove: (id) => api.deleteReceipt(id),
  },
  supplier: {
    doc: '付款单',
    action: '付款',
    partnerLabel: '供应商',
    allPartners: '全部供应商',
    create: (input) => api.createPayment(input),
    listPage: (q, page, size) => api.listPaymentsPage(q, page, size),
    get: (id) => api.getPayment(id),
    remove: (id) => api.deletePayment(id),
  },
}

export const DOC_LABELS: Record<StatementDocKind, string> = {
  opening: '期初欠款',
  sale: '销售出库',
  purchase: '采购入库',
  saleReturn: '销售退货',
  purchaseReturn: '采购退货',
  receipt: '收款单',
  payment: '付款单',
}
