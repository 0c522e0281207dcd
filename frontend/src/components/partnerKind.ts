// The words of the two partner screens; everything else about them is the same.
import type { PartnerKind } from '@/api/types'

export interface PartnerWords {
  heading: string
  noun: string
  nameLabel: string
  orders: string
}

export const partnerWords: Record<PartnerKind, PartnerWords> = {
  supplier: { heading: '供应商管理', noun: '供应商', nameLabel: '供应商名称', orders: '入库记录' },
  customer: { heading: '客户管理', noun: '客户', nameLabel: '客户名称', orders: '出库记录' },
}
