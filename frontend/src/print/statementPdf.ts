// The statement (对账单) as a PDF file for the customer: the same parts as the printed page
// (head, partner and period, the rows with their running balance, the totals, the signatures),
// laid out in points, with the table's header repeated and the page counted on every page.
import type { PartnerKind, Statement } from '@/api/types'
import { MAKER_PHONE } from '@/utils/product'
import { printMoney } from './document'
import { buildPdf, fitText, PdfPage, type Align } from './pdf'
import { BALANCE_NOTE, cellMoney, periodText } from './statement'

type Settings = Record<string, string> | null | undefined

const MARGIN = 36
const WIDTH = 595.28 - 2 * MARGIN
const ROW = 17
const SIZE = 8.5
const BOTTOM = 841.89 - 54
const BLUE: [number, number, number] = [0.145, 0.388, 0.922]
const HEAD_FILL: [number, number, number] = [0.937, 0.965, 1]
const PARTNER: Record<PartnerKind, string> = { customer: '客户', supplier: '供应商' }

const COLUMNS: { name: string; width: number; align: Align }[] = [
  { name: '序号', width: 28, align: 'center' },
  { name: '时间', width: 92, align: 'left' },
  { name: '单据类型', width: 50, align: 'center' },
  { name: '单号', width: 96, align: 'left' },
  { name: '增加', width: 62, align: 'right' },
  { name: '支付', width: 62, align: 'right' },
  { name: '余额', width: 70, align: 'right' },
  { name: '备注', width: WIDTH - 460, align: 'left' },
]

function drawRow(p: PdfPage, top: number, cells: string[], header = false) {
  if (header) p.band(MARGIN, top, WIDTH, ROW, HEAD_FILL)
  let x = MARGIN
  COLUMNS.forEach((c, i) => {
    const pad = 4
    const align = header ? 'center' : c.align
    const at = align === 'right' ? x + c.width - pad : align === 'center' ? x + c.width / 2 : x + pad
    p.text(
      at,
      top + (ROW - SIZE) / 2,
      SIZE,
      fitText(cells[i] ?? '', SIZE, c.width - 2 * pad),
      align,
      header ? 0.12 : 0.1,
    )
    x += c.width
  })
  p.line(MARGIN, top + ROW, MARGIN + WIDTH, top + ROW)
}

function drawGrid(p: PdfPage, top: number, bottom: number) {
  let x = MARGIN
  p.line(MARGIN, top, MARGIN + WIDTH, top)
  for (const c of COLUMNS) {
    p.line(x, top, x, bottom)
    x += c.width
  }
  p.line(x, top, x, bottom)
}

export function buildStatementPdf(st: Statement, settings: Settings, printedOn: string): Promise<Uint8Array> {
  const partner = PARTNER[st.kind]
  const title = `${partner}对账单`
  const period = periodText(st.startDate, st.endDate)
  const pages: PdfPage[] = []
  let p = new PdfPage()
  let top = MARGIN
  let tableTop = 0

  function newPage() {
    p = new PdfPage()
    pages.push(p)
    top = MARGIN
    p.text(MARGIN, top, 13, settings?.printTitle || '货栈宝进销存单据', 'left', 0.12)
    p.text(MARGIN, top + 17, 8, `${settings?.warehouseName || '默认仓库'} · ${title}`, 'left', 0.42)
    p.text(MARGIN + WIDTH, top + 2, 8, `${partner}：${st.partnerName}`, 'right', 0.42)
    p.text(MARGIN + WIDTH, top + 14, 8, `对账日期：${printedOn}`, 'right', 0.42)
    top += 30
    p.line(MARGIN, top, MARGIN + WIDTH, top, 1.5, BLUE)
    top += 10
  }

  function startTable() {
    tableTop = top
    drawRow(
      p,
      top,
      COLUMNS.map((c) => c.name),
      true,
    )
    top += ROW
  }

  function endTable() {
    drawGrid(p, tableTop, top)
  }

  newPage()
  p.text(MARGIN + WIDTH / 2, top + 4, 15, title, 'center', 0.1)
  top += 30
  const meta = [
    `${partner}：${st.partnerName || '—'}`,
    `对账期间：${period}`,
    `期初余额：${printMoney(st.openingBalance)}`,
  ]
  p.text(MARGIN, top, 9.5, meta.join('    '), 'left', 0.15)
  top += 18
  startTable()
  st.rows.forEach((r, i) => {
    if (top + ROW > BOTTOM) {
      endTable()
      newPage()
      startTable()
    }
    drawRow(p, top, [
      String(i + 1),
      r.time,
      r.label,
      r.docNo,
      cellMoney(r.charge),
      cellMoney(r.paid),
      printMoney(r.balance),
      r.remark,
    ])
    top += ROW
  })
  endTable()
  // The totals and signatures stay together on the last page.
  if (top + 80 > BOTTOM) newPage()
  top += 10
  p.text(
    MARGIN + WIDTH,
    top,
    10,
    `本期增加：${printMoney(st.chargeTotal)}    本期支付：${printMoney(st.paidTotal)}    期末余额：${printMoney(st.closingBalance)}`,
    'right',
    0.1,
  )
  p.text(MARGIN, top + 16, 8.5, BALANCE_NOTE[st.kind], 'left', 0.35)
  top += 40
  const underline = '_'.repeat(12)
  p.text(MARGIN, top, 9, `制表人：${underline}`, 'left', 0.2)
  p.text(MARGIN + WIDTH / 2, top, 9, `${partner}确认签字：${underline}`, 'center', 0.2)
  p.text(MARGIN + WIDTH, top, 9, `日期：${underline}`, 'right', 0.2)

  pages.forEach((page, i) => {
    const foot = 841.89 - 40
    page.line(MARGIN, foot - 6, MARGIN + WIDTH, foot - 6, 0.5, 0.8, true)
    page.text(MARGIN, foot, 7.5, `岚木软件 · 货栈宝 TallyBarn\u3000电话：${MAKER_PHONE}`, 'left', 0.6)
    page.text(MARGIN + WIDTH, foot, 7.5, `第 ${i + 1} / ${pages.length} 页`, 'right', 0.6)
  })
  return buildPdf(pages, `${title} ${st.partnerName} ${period}`)
}
