// Shared formatters for money, quantities and the low-stock rule used by every screen.

type Maybe = number | string | null | undefined

function toNumber(value: Maybe): number {
  const n = Number(value ?? 0)
  return Number.isFinite(n) ? n : 0
}

export function formatMoney(value: Maybe): string {
  const [int, frac] = toNumber(value).toFixed(2).split('.')
  return `¥${int.replace(/\B(?=(\d{3})+$)/g, ',')}.${frac}`
}

export function formatNumber(value: Maybe): string {
  const n = toNumber(value)
  if (Number.isInteger(n)) return String(n)
  return n.toFixed(2).replace(/\.?0+$/, '')
}

export function isLowStock(goods: { warnStock?: Maybe; stockNum?: Maybe }): boolean {
  const warn = toNumber(goods.warnStock)
  return warn > 0 && toNumber(goods.stockNum) <= warn
}
