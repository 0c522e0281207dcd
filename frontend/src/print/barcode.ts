// A goods code as a barcode: EAN-13 or EAN-8 when the code is one (length and check digit),
// else Code 128. Drawn by bwip-js as SVG, and sized so each module is a whole number of the
// printer's dots with the symbology's quiet zones kept clear.
import { code128, drawingSVG, ean13, ean8 } from 'bwip-js/browser'

export type Symbology = 'ean13' | 'ean8' | 'code128'

// Quiet zones in modules, left and right, as the symbologies require.
const QUIET: Record<Symbology, [number, number]> = { ean13: [11, 7], ean8: [7, 7], code128: [10, 10] }
// A module wider than this only wastes the label; scanners read 0.25–0.5 mm best.
const MAX_MODULE_MM = 0.5

function eanCheckDigitOk(code: string): boolean {
  const digits = [...code].map(Number)
  const check = digits.pop()!
  // Weights 3 and 1 alternate from the digit next to the check digit.
  const sum = digits.reverse().reduce((acc, d, i) => acc + d * (i % 2 === 0 ? 3 : 1), 0)
  return (10 - (sum % 10)) % 10 === check
}

// The symbology a goods code prints as, or null when no barcode can carry it (Code 128 holds
// printable ASCII only).
export function symbologyOf(code: string): Symbology | null {
  if (/^\d{13}$/.test(code) && eanCheckDigitOk(code)) return 'ean13'
  if (/^\d{8}$/.test(code) && eanCheckDigitOk(code)) return 'ean8'
  if (code.length > 0 && /^[\x20-\x7e]+$/.test(code)) return 'code128'
  return null
}

export interface Barcode {
  symbology: Symbology
  svg: string // the bars only, viewBox in modules
  modules: number // the symbol's width in modules, quiet zones not included
  quiet: [number, number]
}

const ENCODERS = { ean13, ean8, code128 }

// The library draws each bar as a stroked line; a renderer may thin a stroke to its own pixel
// grid (poppler and printer drivers do), so the bars become filled rectangles of exactly their
// width in modules.
function filledBars(svg: string, modules: number, height: number): string {
  const rects: string[] = []
  for (const path of svg.matchAll(/<path stroke="#000000" stroke-width="([\d.]+)" d="([^"]*)"/g)) {
    const width = Number(path[1])
    for (const bar of path[2].matchAll(/M([\d.]+) ([\d.]+)L([\d.]+) ([\d.]+)/g)) {
      const x = Number(bar[1]) - width / 2
      const top = Math.min(Number(bar[2]), Number(bar[4]))
      const bottom = Math.max(Number(bar[2]), Number(bar[4]))
      rects.push(`M${x} ${top}h${width}v${bottom - top}h${-width}Z`)
    }
  }
  return `<svg viewBox="0 0 ${modules} ${height}" xmlns="http://www.w3.org/2000/svg"><path fill="#000" d="${rects.join('')}"/></svg>`
}

export function encodeBarcode(code: string): Barcode | null {
  const symbology = symbologyOf(code)
  if (!symbology) return null
  const drawn = ENCODERS[symbology]({ bcid: symbology, text: code, scale: 1, height: 10 }, drawingSVG())
  const box = /viewBox="0 0 (\d+) (\d+)"/.exec(drawn)
  if (!box) return null
  const modules = Number(box[1])
  return { symbology, svg: filledBars(drawn, modules, Number(box[2])), modules, quiet: QUIET[symbology] }
}

export interface PlacedBarcode {
  moduleMm: number
  widthMm: number // the bars
  totalMm: number // the bars with their quiet zones
  markup: string
}

// The barcode at the widest whole number of dots per module that fits `availableMm` with its
// quiet zones; null when even one dot per module does not fit.
export function placeBarcode(b: Barcode, availableMm: number, heightMm: number, dpi: number): PlacedBarcode | null {
  const dotMm = 25.4 / dpi
  const span = b.modules + b.quiet[0] + b.quiet[1]
  const dots = Math.min(Math.floor(availableMm / (span * dotMm) + 1e-9), Math.max(1, Math.floor(MAX_MODULE_MM / dotMm)))
  if (dots < 1) return null
  const moduleMm = dots * dotMm
  const widthMm = b.modules * moduleMm
  const markup = b.svg.replace(
    /^<svg /,
    `<svg width="${widthMm.toFixed(4)}mm" height="${heightMm.toFixed(3)}mm" preserveAspectRatio="none" `,
  )
  return { moduleMm, widthMm, totalMm: span * moduleMm, markup }
}
