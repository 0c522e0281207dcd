// Shared formatters for money, quantities and the low-stock rule used by every screen.

type Maybe = number | string | null | undefined

function toNumber(value: Maybe): number {
  const n = Number(value ?? 0)
  return Number.isFinite(n) ? n : 0
}

// toFixed keeps the sign of a value that rounds to zero ("-0.00"); nobody wants to read that.
function fixed2(n: number): string {
  const text = n.toFixed(2)
  return text === '-0.00' ? '0.00' : text
}

export function formatMoney(value: Maybe): string {
  const [int, frac] = fixed2(toNumber(value)).split('.')
  return `¥${int.replace(/\B(?=(\d{3})+$)/g, ',')}.${frac}`
}

export function formatNumber(value: Maybe): string {
  const n = toNumber(value)
  if (Number.isInteger(n)) return String(n)
  return fixed2(n).replace(/\.?0+$/, '')
}

export function isLowStock(goods: { warnStock?: Maybe; stockNum?: Maybe }): boolean {
  const warn = toNumber(goods.warnStock)
  return warn > 0 && toNumber(goods.stockNum) <= warn
}
