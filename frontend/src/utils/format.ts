// Shared formatters for money, quantities and the low-stock rule used by every screen.

type Maybe = number | string | null | undefined

function toNumber(value: Maybe): number {
  const n = Number(value ?? 0)
  return Number.isFinite(n) ? n : 0
}

// From 1e21 on, toFixed and String switch to exponent form; Intl writes every digit.
const bigFixed2 = new Intl.NumberFormat('en-US', {
  useGrouping: false,
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
})
const bigInteger = new Intl.NumberFormat('en-US', { useGrouping: false, maximumFractionDigits: 0 })

// toFixed keeps the sign of a value that rounds to zero ("-0.00"); nobody wants to read that.
function fixed2(n: number): string {
  const text = Math.abs(n) < 1e21 ? n.toFixed(2) : bigFixed2.format(n)
  return text === '-0.00' ? '0.00' : text
}

export function formatMoney(value: Maybe): string {
  const [int, frac] = fixed2(toNumber(value)).split('.')
  return `¥${int.replace(/\B(?=(\d{3})+$)/g, ',')}.${frac}`
}

export function formatNumber(value: Maybe): string {
  const n = toNumber(value)
  if (Number.isInteger(n)) return Math.abs(n) < 1e21 ? String(n) : bigInteger.format(n)
  return fixed2(n).replace(/\.?0+$/, '')
}

export function isLowStock(goods: { warnStock?: Maybe; stockNum?: Maybe }): boolean {
  const warn = toNumber(goods.warnStock)
  return warn > 0 && toNumber(goods.stockNum) <= warn
}
