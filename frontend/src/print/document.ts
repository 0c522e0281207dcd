// The printed order document: one self-contained A4 HTML page built from an order with its
// lines and the two settings, and the text helpers it is written with.
import type { Order } from '@/api/types'
import { MAKER_PHONE } from '@/utils/product'

export type OrderKind = 'purchase' | 'sale'

const KIND_TEXT: Record<OrderKind, { title: string; partner: string; time: string }> = {
  purchase: { title: '采购入库单', partner: '供应商', time: '入库时间' },
  sale: { title: '销售出库单', partner: '客户', time: '出库时间' },
}

const DEFAULT_TITLE = '货栈宝进销存单据'
const DEFAULT_WAREHOUSE = '默认仓库'
const BODY_ROWS = 6

export function escapeHtml(value: unknown): string {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
}

function toNumber(value: unknown): number {
  const n = Number(value === '' || value == null ? 0 : value)
  return Number.isFinite(n) ? n : 0
}

export function printMoney(value: unknown): string {
  return '¥' + toNumber(value).toFixed(2)
}

export function printQty(value: unknown): string {
  const n = toNumber(value)
  return Number.isInteger(n) ? String(n) : n.toFixed(2)
}

const STYLE = `
@page { size: A4; }
* { margin: 0; padding: 0; box-sizing: border-box; font-family: "Microsoft YaHei", sans-serif;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { color: #1f2937; padding: 16px 18px; font-size: 12px; }
.head { display: flex; align-items: center; gap: 14px; padding-bottom: 10px; border-bottom: 2px solid #2563eb; }
.head img { height: 46px; }
.brand { font-size: 17px; font-weight: bold; color: #1f2937; }
.brand-sub { margin-top: 3px; font-size: 11px; color: #6b7280; }
.head-right { margin-left: auto; text-align: right; font-size: 11px; color: #6b7280; line-height: 1.7; }
h1 { text-align: center; font-size: 18px; font-weight: bold; letter-spacing: 6px; margin: 14px 0 12px; }
.meta { display: flex; flex-wrap: wrap; gap: 6px 26px; font-size: 12px; margin-bottom: 10px; }
.meta b { font-weight: 600; }
table { width: 100%; border-collapse: collapse; }
th, td { border: 1px solid #cbd5e1; padding: 6px 7px; font-size: 12px; }
th { background: #eff6ff; color: #1e40af; font-weight: 600; text-align: center; white-space: nowrap; }
td.c { text-align: center; }
td.r { text-align: right; }
.total { margin-top: 10px; text-align: right; font-size: 13px; }
.total b { font-weight: bold; font-size: 15px; color: #dc2626; }
.remark { margin-top: 8px; font-size: 12px; color: #374151; }
.sign { margin-top: 34px; display: flex; justify-content: space-between; font-size: 12px; color: #374151; }
.foot { margin-top: 20px; padding-top: 8px; border-top: 1px dashed #cbd5e1; text-align: center; font-size: 10px;
  color: #9ca3af; line-height: 1.6; }
`

const COLUMNS: [string, string][] = [
  ['序号', '34px'],
  ['商品编码', '88px'],
  ['商品名称', ''],
  ['规格', ''],
  ['单位', '44px'],
  ['数量', '60px'],
  ['单价', '78px'],
  ['金额', '86px'],
]

export function buildPrintHtml(
  order: Order,
  settings: Record<string, string> | null | undefined,
  kind: OrderKind,
  logo = '',
): string {
  const text = KIND_TEXT[kind]
  const heading = settings?.printTitle || DEFAULT_TITLE
  const warehouse = settings?.warehouseName || DEFAULT_WAREHOUSE
  const no = escapeHtml(order.orderNo)
  const user = escapeHtml(order.createUser)
  const items = order.items ?? []
  const rows = items.map(
    (it, i) =>
      `<tr><td class="c">${i + 1}</td><td>${escapeHtml(it.goodsCode)}</td><td>${escapeHtml(it.goodsName)}</td>` +
      `<td>${escapeHtml(it.spec)}</td><td class="c">${escapeHtml(it.unit)}</td><td class="r">${printQty(it.num)}</td>` +
      `<td class="r">${printMoney(it.price)}</td><td class="r">${printMoney(it.subtotal)}</td></tr>`,
  )
  for (let i = items.length; i < BODY_ROWS; i++) {
    rows.push('<tr><td class="c">&nbsp;</td>' + '<td></td>'.repeat(7) + '</tr>')
  }
  const header = COLUMNS.map(([name, width]) =>
    width ? `<th style="width:${width}">${name}</th>` : `<th>${name}</th>`,
  )
  const underline = '_'.repeat(12)
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>${no}</title>
<style>${STYLE}</style>
</head>
<body>
<div class="head">
${logo ? `<img src="${logo}" alt="岚木软件">` : ''}
<div><div class="brand">${escapeHtml(heading)}</div><div class="brand-sub">${escapeHtml(warehouse)} · ${escapeHtml(text.title)}</div></div>
<div class="head-right">单号：${no}<br>打印时间：${new Date().toLocaleString('zh-CN')}</div>
</div>
<h1>${text.title}</h1>
<div class="meta">
<div>${text.partner}：<b>${escapeHtml(order.partnerName) || '—'}</b></div>
<div>制单人：<b>${user}</b></div>
<div>${text.time}：<b>${escapeHtml(order.createTime)}</b></div>
</div>
<table>
<thead><tr>${header.join('')}</tr></thead>
<tbody>
${rows.join('\n')}
</tbody>
</table>
<div class="total">合计金额：<b>${printMoney(order.totalMoney)}</b></div>
<div class="remark">备注：${escapeHtml(order.remark) || '无'}</div>
<div class="sign"><span>制单人：${user}</span><span>${text.partner}签字：${underline}</span><span>仓管员：${underline}</span></div>
<div class="foot">岚木软件 · 货栈宝 TallyBarn\u3000开发者：岚木\u3000电话：${MAKER_PHONE}</div>
</body>
</html>
`
}
