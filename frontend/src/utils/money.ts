// Money taken or paid on a document and against what a partner owes: the methods, and the rules
// the forms check before the backend does, all on whole cents so 0.1 + 0.2 is 0.30.

type Maybe = number | string | null | undefined

// A figure as whole cents; an empty or unreadable one counts as 0.
export function toCents(value: Maybe): number {
  const n = Number(value ?? 0)
  return Number.isFinite(n) ? Math.round(n * 100) : 0
}

export const fromCents = (cents: number): number => cents / 100

// The sum of figures, exact to the cent.
export function sumMoney(values: readonly Maybe[]): number {
  return fromCents(values.reduce<number>((sum, v) => sum + toCents(v), 0))
}

// What a document leaves owed when `paid` of its `total` is taken now.
export function leftOwed(total: Maybe, paid: Maybe): number {
  return fromCents(Math.max(0, toCents(total) - toCents(paid)))
}

// What must be paid in full without a partner to owe it, in the backend's words.
const NO_PARTNER: Record<string, string> = {
  本单收款: '散客销售须全额收款',
  本单付款: '未选供应商的采购须全额付款',
  本单退款: '散客退货须全额退款',
}

// Why the amount paid now on a document cannot be saved, or '' when it can: never below 0,
// never above the document's total, and in full when there is no partner to owe it (散客).
// `label` names the field: 本单收款, 本单付款 or 本单退款; the texts are the backend's own.
export function payNowRefusal(total: Maybe, paid: Maybe, hasPartner: boolean, label: string): string {
  const t = toCents(total)
  const p = toCents(paid)
  if (p < 0) return `${label}不能为负数`
  if (p > t) return `${label}不能超过${label === '本单退款' ? '退货' : '本单'}合计 ¥${String(fromCents(t))}`
  if (!hasPartner && p !== t) return NO_PARTNER[label] ?? `${label}须等于合计金额`
  return ''
}

// The open documents a receipt or payment is applied to, in the order the backend answers them
// (oldest first): `amount` applied to each in turn, no more than each still owes. What is left
// after the last stays with the partner as credit.
export function applyOldestFirst<T extends { open: number }>(
  docs: readonly T[],
  amount: Maybe,
): { doc: T; applied: number }[] {
  let left = toCents(amount)
  return docs.map((doc) => {
    const take = Math.max(0, Math.min(left, toCents(doc.open)))
    left -= take
    return { doc, applied: fromCents(take) }
  })
}

// A typed receipt amount against the documents ticked: a positive number of cents, and, when
// documents are ticked, no more than they still owe together.
export function receiptRefusal(amount: Maybe, ticked: readonly { open: number }[]): string {
  const a = Number(amount)
  if (!Number.isFinite(a) || toCents(a) <= 0 || Math.abs(a * 100 - Math.round(a * 100)) > 1e-6)
    return '金额须为大于 0 的数，最多两位小数'
  if (ticked.length === 0) return ''
  const open = ticked.reduce((sum, d) => sum + toCents(d.open), 0)
  if (toCents(a) > open) return `金额超过所选单据的未结金额 ${fromCents(open).toFixed(2)}`
  return ''
}

// A partner's balance as the screens show it: what is owed, or the partner's credit (预收 /
// 预付) named as such when the balance is below 0.
export function balanceText(balance: Maybe, creditWord: string, format: (v: number) => string): string {
  const c = toCents(balance)
  return c < 0 ? `${creditWord} ${format(fromCents(-c))}` : format(fromCents(c))
}
