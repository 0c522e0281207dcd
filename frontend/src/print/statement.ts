// The printed partner statement (对账单) and money document (收款单 / 付款单): A4 pages built with
// the same head, table look, signatures and footer as the order documents.
import type { MoneyDoc, PartnerKind, Statement, StatementRow } from '@/api/types'
import { escapeHtml, page, printMoney, UNDERLINE, type Column } from './document'

type Settings = Record<string, string> | null | undefined

const PARTNER_LABEL: Record<PartnerKind, string> = { customer: '客户', supplier: '供应商' }
export const BALANCE_NOTE: Record<PartnerKind, string> = {
  customer: '余额为正表示客户欠本店，为负表示预收',
  supplier: '余额为正表示本店欠供应商，为负表示预付',
}

export const STATEMENT_COLUMNS: Column[] = [
  ['序号', '34px'],
  ['时间', '132px'],
  ['单据类型', '64px'],
  ['单号', ''],
  ['增加', '80px'],
  ['支付', '80px'],
  ['余额', '86px'],
  ['备注', ''],
]

// The period as the statement states it: an open end reads 起 / 至今.
export function periodText(start: string, end: string): string {
  if (!start && !end) return '全部'
  return `${start || '最早'} 至 ${end || '今'}`
}

// A figure of the statement's two amount columns: blank where the document added (or paid)
// nothing, so each row reads as one movement.
export const cellMoney = (v: number) => (v ? printMoney(v) : '')

export function statementRows(rows: readonly StatementRow[]): string[] {
  return rows.map(
    (r, i) =>
      `<tr><td class="c">${i + 1}</td><td style="white-space:nowrap">${escapeHtml(r.time)}</td><td class="c">${escapeHtml(r.label)}</td>` +
      `<td>${escapeHtml(r.docNo)}</td><td class="r">${cellMoney(r.charge)}</td><td class="r">${cellMoney(r.paid)}</td>` +
      `<td class="r">${printMoney(r.balance)}</td><td>${escapeHtml(r.remark)}</td></tr>`,
  )
}

// `st` holds every row of its period (not one page of them).
export function buildStatementHtml(st: Statement, settings: Settings, printedOn: string, logo = ''): string {
  const partner = PARTNER_LABEL[st.kind]
  return page(
    {
      no: `对账单 ${st.partnerName} ${periodText(st.startDate, st.endDate)}`,
      title: `${partner}对账单`,
      meta: [
        [partner, escapeHtml(st.partnerName) || '—'],
        ['对账期间', escapeHtml(periodText(st.startDate, st.endDate))],
        ['期初余额', printMoney(st.openingBalance)],
        ['对账日期', escapeHtml(printedOn)],
      ],
      columns: STATEMENT_COLUMNS,
      rows: statementRows(st.rows),
      total:
        `<span>本期增加：${printMoney(st.chargeTotal)}</span>` +
        `<span>本期支付：${printMoney(st.paidTotal)}</span>` +
        `<span>期末余额：<b>${printMoney(st.closingBalance)}</b></span>`,
      remark: BALANCE_NOTE[st.kind],
      signatures: [`制表人：${UNDERLINE}`, `${partner}确认签字：${UNDERLINE}`, `日期：${UNDERLINE}`],
    },
    settings,
    logo,
  )
}

const MONEY_COLUMNS: Column[] = [
  ['序号', '34px'],
  ['单据类型', '90px'],
  ['单号', ''],
  ['单据时间', '150px'],
  ['本次冲销', '100px'],
]

const SETTLED_LABEL: Record<string, string> = { sale: '销售出库', purchase: '采购入库', opening: '期初欠款' }

export function buildMoneyHtml(doc: MoneyDoc, settings: Settings, logo = ''): string {
  const receipt = doc.kind === 'receipt'
  const partner = receipt ? '客户' : '供应商'
  const action = receipt ? '收款' : '付款'
  const user = escapeHtml(doc.createUser)
  const rows = (doc.settlements ?? []).map(
    (s, i) =>
      `<tr><td class="c">${i + 1}</td><td class="c">${escapeHtml(SETTLED_LABEL[s.docKind] ?? s.docKind)}</td>` +
      `<td>${escapeHtml(s.docNo)}</td><td>${escapeHtml(s.docTime)}</td><td class="r">${printMoney(s.amount)}</td></tr>`,
  )
  const credit = doc.creditMoney ? `<span>记为${receipt ? '预收' : '预付'}：${printMoney(doc.creditMoney)}</span>` : ''
  return page(
    {
      no: doc.docNo,
      title: receipt ? '收款单' : '付款单',
      meta: [
        [partner, escapeHtml(doc.partnerName) || '—'],
        [`${action}方式`, escapeHtml(doc.method)],
        [`${action}日期`, escapeHtml(doc.docDate)],
        ['制单人', user],
      ],
      columns: MONEY_COLUMNS,
      rows,
      total:
        `<span>冲销单据：${printMoney(doc.appliedMoney)}</span>${credit}` +
        `<span>${action}金额：<b>${printMoney(doc.amount)}</b></span>`,
      remark: doc.remark,
      signatures: [`制单人：${user}`, `${receipt ? '交款人' : '收款人'}签字：${UNDERLINE}`, `财务：${UNDERLINE}`],
    },
    settings,
    logo,
  )
}
