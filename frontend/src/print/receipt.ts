// The sale receipt (销售小票) for a 58 or 80 mm counter printer: one narrow page exactly as long
// as its content, with the shop's closing line. The money-owed lines appear when the sale
// carries them.
import type { Order } from '@/api/types'
import { escapeHtml, printMoney, printQty } from './document'
import type { PrinterSettings } from './printer'

// The printable width of each roll, and the unprintable edge either side of it.
const PRINTABLE_MM: Record<58 | 80, number> = { 58: 48, 80: 72 }

// What a sale may carry once money owed is recorded; absent on plain sales.
export interface ReceiptPayment {
  paidMoney?: number | null
  payMethod?: string | null
  owedMoney?: number | null
}

export type ReceiptOrder = Pick<
  Order,
  'orderNo' | 'partnerName' | 'totalMoney' | 'remark' | 'createUser' | 'createTime' | 'items'
> &
  ReceiptPayment

function row(left: string, right: string, cls = ''): string {
  return `<div class="row${cls ? ' ' + cls : ''}"><span>${left}</span><span>${right}</span></div>`
}

// The page rule of a receipt once its length is known (measured in the print frame).
export function receiptPageStyle(widthMm: number, heightMm: number): string {
  return `@page { size: ${widthMm}mm ${heightMm}mm; margin: 0; }`
}

export function buildReceiptHtml(
  order: ReceiptOrder,
  settings: Record<string, string> | null | undefined,
  printer: PrinterSettings,
): string {
  const paper = printer.receiptWidth
  const side = (paper - PRINTABLE_MM[paper]) / 2
  const title = settings?.printTitle || settings?.warehouseName || '货栈宝'
  // Never below 9 pt on 58 mm; the wider roll takes a size more.
  const base = paper === 58 ? 9.5 : 10.5
  const lines = (order.items ?? []).map((it) => {
    const name = escapeHtml(it.goodsName ?? '') + (it.spec ? ' ' + escapeHtml(it.spec) : '')
    const qty = `${printQty(it.num)}${it.unit ? escapeHtml(it.unit) : ''} × ${printMoney(it.price)}`
    return `<div class="item"><div class="name">${name}</div>${row(qty, printMoney(it.subtotal))}</div>`
  })
  const money: string[] = [row('合计', printMoney(order.totalMoney), 'total')]
  if (order.paidMoney != null) money.push(row('实收', printMoney(order.paidMoney)))
  if (order.payMethod) money.push(row('支付方式', escapeHtml(order.payMethod)))
  if (order.owedMoney != null && Number(order.owedMoney) !== 0) {
    money.push(row('尚欠', printMoney(order.owedMoney), 'owed'))
  }
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>${escapeHtml(order.orderNo)}</title>
<style>
@page { margin: 0; }
* { margin: 0; padding: 0; box-sizing: border-box; }
html, body { width: ${paper}mm; }
body { padding: 3mm ${side}mm 4mm; font: ${base}pt/1.35 "Microsoft YaHei", "WenQuanYi Micro Hei", sans-serif;
  color: #000; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: ${base + 3}pt; text-align: center; font-weight: bold; margin-bottom: 1.5mm; word-break: break-all; }
.sub { text-align: center; margin-bottom: 1.5mm; }
.meta div { word-break: break-all; }
hr { border: 0; border-top: 1px dashed #000; margin: 1.5mm 0; }
.item { margin-bottom: 1mm; }
.name { word-break: break-all; }
.row { display: flex; justify-content: space-between; gap: 2mm; }
.row span:last-child { white-space: nowrap; text-align: right; }
.total { font-weight: bold; font-size: ${base + 2}pt; }
.owed { font-weight: bold; }
.remark { word-break: break-all; }
.foot { margin-top: 2mm; text-align: center; }
</style>
</head>
<body>
<h1>${escapeHtml(title)}</h1>
<div class="sub">销售小票</div>
<div class="meta">
<div>单号：${escapeHtml(order.orderNo)}</div>
<div>时间：${escapeHtml(order.createTime)}</div>
<div>收银员：${escapeHtml(order.createUser)}</div>
<div>客户：${escapeHtml(order.partnerName || '散客')}</div>
</div>
<hr>
${lines.join('\n')}
<hr>
${money.join('\n')}
${order.remark ? `<hr><div class="remark">备注：${escapeHtml(order.remark)}</div>` : ''}
${printer.receiptFooter ? `<div class="foot">${escapeHtml(printer.receiptFooter)}</div>` : ''}
</body>
</html>`
}
