// Goods labels (商品标签): name, spec, unit, sale price and the goods code as a barcode, one per
// page for a label printer or laid out on A4 label sheets. Every position is put on the
// printer's dot grid, so the bars' edges fall on dots and no module is scaled.
import { escapeHtml, printMoney } from './document'
import { encodeBarcode, placeBarcode, type Barcode } from './barcode'
import { labelSize, type PrinterSettings } from './printer'

export interface LabelGoods {
  goodsCode: string
  name: string
  spec?: string
  unit?: string
  salePrice: number
}

export interface LabelLine {
  goods: LabelGoods
  count: number
}

const A4: [number, number] = [210, 297]
const EDGE_MM = 1.5
const DIGITS_MM = 3

export interface LabelPage {
  widthMm: number
  heightMm: number
  pages: number
}

// The page each print of these labels goes on, and how many pages it takes.
export function labelPageOf(printer: PrinterSettings, labels: number): LabelPage {
  const [w, h] = labelSize(printer)
  if (printer.labelLayout === 'roll') return { widthMm: w, heightMm: h, pages: labels }
  const perSheet = Math.max(1, printer.sheetRows * printer.sheetCols)
  return { widthMm: A4[0], heightMm: A4[1], pages: Math.ceil(labels / perSheet) }
}

function label(goods: LabelGoods, x: number, y: number, w: number, h: number, barcode: BarcodeCache, dpi: number) {
  const dot = 25.4 / dpi
  const snap = (mm: number) => Math.round(mm / dot) * dot
  const barsMm = Math.max(6, Math.min(14, h * 0.34))
  const b = barcode(goods.goodsCode)
  const placed = b && placeBarcode(b, w - 2 * EDGE_MM, barsMm, dpi)
  const detail = [goods.spec, goods.unit].filter(Boolean).map(escapeHtml).join(' · ')
  const text = `<div class="name">${escapeHtml(goods.name)}</div>
<div class="detail">${detail}</div>
<div class="price">${printMoney(goods.salePrice)}</div>`
  let code: string
  if (placed) {
    // The bars' left edge on the dot grid of the whole page, centred in the label.
    const bx = snap(x + (w - placed.widthMm) / 2) - x
    const by = snap(y + h - EDGE_MM - DIGITS_MM - barsMm) - y
    code = `<div class="bars" style="left:${bx.toFixed(4)}mm;top:${by.toFixed(4)}mm">${placed.markup}</div>
<div class="digits" style="top:${(by + barsMm).toFixed(3)}mm">${escapeHtml(goods.goodsCode)}</div>`
  } else {
    const why = b ? '编码过长，无法生成条码' : '编码含中文或特殊字符，无法生成条码'
    code = `<div class="nocode" style="top:${(h - EDGE_MM - DIGITS_MM - barsMm).toFixed(3)}mm">${escapeHtml(goods.goodsCode)}<br>${why}</div>`
  }
  return `<div class="label" style="left:${x}mm;top:${y}mm;width:${w}mm;height:${h}mm">
<div class="text" style="height:${(h - EDGE_MM * 2 - DIGITS_MM - barsMm).toFixed(3)}mm">${text}</div>${code}</div>`
}

type BarcodeCache = (code: string) => Barcode | null

// One drawing per distinct code: a purchase's twenty labels of one goods draw it once.
export function barcodeCache(): BarcodeCache {
  const seen = new Map<string, Barcode | null>()
  return (code) => {
    if (!seen.has(code)) seen.set(code, encodeBarcode(code))
    return seen.get(code)!
  }
}

export function buildLabelsHtml(lines: readonly LabelLine[], printer: PrinterSettings, cache = barcodeCache()): string {
  const [w, h] = labelSize(printer)
  const all: LabelGoods[] = []
  for (const line of lines) for (let i = 0; i < line.count; i++) all.push(line.goods)
  const page = labelPageOf(printer, all.length)
  const pages: string[] = []
  if (printer.labelLayout === 'roll') {
    for (const g of all) pages.push(`<div class="page">${label(g, 0, 0, w, h, cache, printer.labelDpi)}</div>`)
  } else {
    const perSheet = Math.max(1, printer.sheetRows * printer.sheetCols)
    for (let start = 0; start < all.length; start += perSheet) {
      const cells = all.slice(start, start + perSheet).map((g, i) => {
        const row = Math.floor(i / printer.sheetCols)
        const col = i % printer.sheetCols
        const x = printer.sheetLeft + col * (w + printer.sheetGapX)
        const y = printer.sheetTop + row * (h + printer.sheetGapY)
        return label(g, x, y, w, h, cache, printer.labelDpi)
      })
      pages.push(`<div class="page">${cells.join('')}</div>`)
    }
  }
  const small = h < 35
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>商品标签</title>
<style>
@page { size: ${page.widthMm}mm ${page.heightMm}mm; margin: 0; }
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: "Microsoft YaHei", "WenQuanYi Micro Hei", sans-serif; color: #000;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.page { position: relative; width: ${page.widthMm}mm; height: ${page.heightMm}mm; overflow: hidden; break-after: page; }
.page:last-child { break-after: auto; }
.label { position: absolute; overflow: hidden; }
.text { position: absolute; left: ${EDGE_MM}mm; right: ${EDGE_MM}mm; top: ${EDGE_MM}mm; overflow: hidden; }
.name { font-size: ${small ? 8 : 10}pt; font-weight: bold; line-height: 1.2; max-height: 2.4em; overflow: hidden; word-break: break-all; }
.detail { font-size: ${small ? 6.5 : 8}pt; line-height: 1.25; white-space: nowrap; overflow: hidden; }
.price { font-size: ${small ? 10 : 13}pt; font-weight: bold; line-height: 1.2; }
.bars { position: absolute; line-height: 0; }
.bars svg { display: block; }
.digits, .nocode { position: absolute; left: 0; right: 0; text-align: center; font-size: 6.5pt; line-height: ${DIGITS_MM}mm;
  font-family: "DejaVu Sans Mono", Consolas, monospace; white-space: nowrap; overflow: hidden; }
.nocode { font-family: inherit; line-height: 1.3; white-space: normal; }
</style>
</head>
<body>
${pages.join('\n')}
</body>
</html>`
}
