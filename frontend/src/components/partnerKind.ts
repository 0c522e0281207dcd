// The words of the two partner screens; everything else about them is the same.
import type { PartnerKind } from '@/api/types'

export interface PartnerWords {
  heading: string
  noun: string
  nameLabel: string
  orders: string
  // 应收余额 / 应付余额, the money action (收款 / 付款) and its document (收款单 / 付款单).
  balanceLabel: string
  money: string
  moneyDoc: string
  // What a negative balance is: the partner's credit.
  creditWord: string
}

export const partnerWords: Record<PartnerKind, PartnerWords> = {
  supplier: {
    heading: '供应商管理',
    noun: '供应商',
    nameLabel: '供应商名称',
    orders: '入库记录',
    balanceLabel: '应付余额',
    money: '付款',
    moneyDoc: '付款单',
    creditWord: '预付',
  },
  customer: {
    heading: '客户管理',
    noun: '客户',
    nameLabel: '客户名称',
    orders: '出库记录',
    balanceLabel: '应收余额',
    money: '收款',
    moneyDoc: '收款单',
    creditWord: '预收',
  },
}
