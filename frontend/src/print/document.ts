// The printed documents: one self-contained A4 HTML page each, built from an order, a return or
// a stock count with its lines and the two settings, and the text helpers they are written with.
// All of them share the head, the line table's look, the signatures and the footer.
import type { Order, ReturnOrder, StockCount } from '@/api/types'
import { MAKER_PHONE } from '@/utils/product'

export type OrderKind = 'purchase' | 'sale'
export type ReturnKind = 'saleReturn' | 'purchaseReturn'

const KIND_TEXT: Record<OrderKind | ReturnKind, { title: string; partner: string; time: string }> = {
  purchase: { title: '采购入库单', partner: '供应商', time: '入库时间' },
  sale: { title: '销售出库单', partner: '客户', time: '出库时间' },
  saleReturn: { title: '销售退货单', partner: '客户', time: '退货时间' },
  purchaseReturn: { title: '采购退货单', partner: '供应商', time: '退货时间' },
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
td.gain { color: #16a34a; }
td.loss { color: #dc2626; }
.total { margin-top: 10px; text-align: right; font-size: 13px; }
.total b { font-weight: bold; font-size: 15px; color: #dc2626; }
.total span + span { margin-left: 22px; }
.remark { margin-top: 8px; font-size: 12px; color: #374151; }
.sign { margin-top: 34px; display: flex; justify-content: space-between; font-size: 12px; color: #374151; }
.foot { margin-top: 20px; padding-top: 8px; border-top: 1px dashed #cbd5e1; text-align: center; font-size: 10px;
  color: #9ca3af; line-height: 1.6; }
`

export type Column = [name: string, width: string]

const LINE_COLUMNS: Column[] = [
  ['序号', '34px'],
  ['商品编码', '88px'],
  ['商品名称', ''],
  ['规格', ''],
  ['单位', '44px'],
  ['数量', '60px'],
  ['单价', '78px'],
  ['金额', '86px'],
]

const COUNT_COLUMNS: Column[] = [
  ['序号', '34px'],
  ['商品编码', '88px'],
  ['商品名称', ''],
  ['规格', ''],
  ['单位', '44px'],
  ['账面数量', '64px'],
  ['实盘数量', '64px'],
  ['差异', '56px'],
  ['差异金额', '86px'],
]

export interface PageParts {
  no: string
  title: string
  meta: [label: string, value: string][]
  columns: Column[]
  rows: string[]
  total: string
  remark: string
  signatures: string[]
}

// Cells are given escaped; a document has at least BODY_ROWS body rows, blank ones filling up.
export function page(parts: PageParts, settings: Record<string, string> | null | undefined, logo: string): string {
  const heading = settings?.printTitle || DEFAULT_TITLE
  const warehouse = settings?.warehouseName || DEFAULT_WAREHOUSE
  const no = escapeHtml(parts.no)
  const rows = [...parts.rows]
  for (let i = rows.length; i < BODY_ROWS; i++) {
    rows.push('<tr><td class="c">&nbsp;</td>' + '<td></td>'.repeat(parts.columns.length - 1) + '</tr>')
  }
  const header = parts.columns.map(([name, width]) =>
    width ? `<th style="width:${width}">${name}</th>` : `<th>${name}</th>`,
  )
  const meta = parts.meta.map(([label, value]) => `<div>${label}：<b>${value}</b></div>`)
  const signatures = parts.signatures.map((s) => `<span>${s}</span>`)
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
<div><div class="brand">${escapeHtml(heading)}</div><div class="brand-sub">${escapeHtml(warehouse)} · ${escapeHtml(parts.title)}</div></div>
<div class="head-right">单号：${no}<br>打印时间：${new Date().toLocaleString('zh-CN')}</div>
</div>
<h1>${parts.title}</h1>
<div class="meta">
${meta.join('\n')}
</div>
<table>
<thead><tr>${header.join('')}</tr></thead>
<tbody>
${rows.join('\n')}
</tbody>
</table>
<div class="total">${parts.total}</div>
<div class="remark">备注：${escapeHtml(parts.remark) || '无'}</div>
<div class="sign">${signatures.join('')}</div>
<div class="foot">岚木软件 · 货栈宝 TallyBarn\u3000开发者：岚木\u3000电话：${MAKER_PHONE}</div>
</body>
</html>
`
}

export const UNDERLINE = '_'.repeat(12)

interface PrintLine {
  goodsCode?: string
  goodsName?: string
  spec?: string
  unit?: string
  num: number
  price: number
  subtotal?: number
}

function lineRows(items: readonly PrintLine[]): string[] {
  return items.map(
    (it, i) =>
      `<tr><td class="c">${i + 1}</td><td>${escapeHtml(it.goodsCode)}</td><td>${escapeHtml(it.goodsName)}</td>` +
      `<td>${escapeHtml(it.spec)}</td><td class="c">${escapeHtml(it.unit)}</td><td class="r">${printQty(it.num)}</td>` +
      `<td class="r">${printMoney(it.price)}</td><td class="r">${printMoney(it.subtotal)}</td></tr>`,
  )
}

// A document not paid in full says so on the paper the partner signs: what was paid and what is
// still owed.
function owedPart(order: Order, kind: OrderKind): string {
  if (!order.owedMoney) return ''
  const paid = kind === 'sale' ? '本单收款' : '本单付款'
  const owed = kind === 'sale' ? '未收' : '未付'
  return `<span>${paid}：${printMoney(order.paidMoney)}</span><span>${owed}：${printMoney(order.owedMoney)}</span>`
}

export function buildPrintHtml(
  order: Order,
  settings: Record<string, string> | null | undefined,
  kind: OrderKind,
  logo = '',
): string {
  const text = KIND_TEXT[kind]
  const user = escapeHtml(order.createUser)
  return page(
    {
      no: order.orderNo,
      title: text.title,
      meta: [
        [text.partner, escapeHtml(order.partnerName) || '—'],
        ['制单人', user],
        [text.time, escapeHtml(order.createTime)],
      ],
      columns: LINE_COLUMNS,
      rows: lineRows(order.items ?? []),
      total: owedPart(order, kind) + `<span>合计金额：<b>${printMoney(order.totalMoney)}</b></span>`,
      remark: order.remark,
      signatures: [`制单人：${user}`, `${text.partner}签字：${UNDERLINE}`, `仓管员：${UNDERLINE}`],
    },
    settings,
    logo,
  )
}

// A return prints like an order, with the number of the order it returns goods of.
export function buildReturnHtml(
  ret: ReturnOrder,
  settings: Record<string, string> | null | undefined,
  kind: ReturnKind,
  logo = '',
): string {
  const text = KIND_TEXT[kind]
  const user = escapeHtml(ret.createUser)
  return page(
    {
      no: ret.returnNo,
      title: text.title,
      meta: [
        [text.partner, escapeHtml(ret.partnerName) || '—'],
        ['原单号', escapeHtml(ret.orderNo) || '—'],
        ['制单人', user],
        [text.time, escapeHtml(ret.createTime)],
      ],
      columns: LINE_COLUMNS,
      rows: lineRows(ret.items ?? []),
      total: `退款金额：<b>${printMoney(ret.totalMoney)}</b>`,
      remark: ret.remark,
      signatures: [`制单人：${user}`, `${text.partner}签字：${UNDERLINE}`, `仓管员：${UNDERLINE}`],
    },
    settings,
    logo,
  )
}

// A signed figure: a gain shows its plus sign, so a column of differences reads at a glance.
function signedQty(value: number): string {
  return value > 0 ? '+' + printQty(value) : printQty(value)
}

export function buildCountHtml(count: StockCount, settings: Record<string, string> | null | undefined, logo = '') {
  const user = escapeHtml(count.createUser)
  const rows = (count.items ?? []).map((it, i) => {
    const mark = it.diffNum > 0 ? ' gain' : it.diffNum < 0 ? ' loss' : ''
    return (
      `<tr><td class="c">${i + 1}</td><td>${escapeHtml(it.goodsCode)}</td><td>${escapeHtml(it.name)}</td>` +
      `<td>${escapeHtml(it.spec)}</td><td class="c">${escapeHtml(it.unit)}</td><td class="r">${printQty(it.bookNum)}</td>` +
      `<td class="r">${printQty(it.countedNum)}</td><td class="r${mark}">${signedQty(it.diffNum)}</td>` +
      `<td class="r${mark}">${printMoney(it.diffMoney)}</td></tr>`
    )
  })
  return page(
    {
      no: count.countNo,
      title: '库存盘点单',
      meta: [
        ['盘点范围', escapeHtml(count.scope) || '—'],
        ['制单人', user],
        ['盘点时间', escapeHtml(count.createTime)],
      ],
      columns: COUNT_COLUMNS,
      rows,
      total:
        `<span>盘盈：${printQty(count.gainNum)}（${printMoney(count.gainMoney)}）</span>` +
        `<span>盘亏：${printQty(count.lossNum)}（${printMoney(count.lossMoney)}）</span>` +
        `<span>盈亏金额：<b>${printMoney(count.gainMoney - count.lossMoney)}</b></span>`,
      remark: count.remark,
      signatures: [`盘点人：${user}`, `复核人：${UNDERLINE}`, `仓管员：${UNDERLINE}`],
    },
    settings,
    logo,
  )
}
