// The counter printer's and the labels' settings as the print layouts read them: the stored
// texts with their defaults, turned into numbers and sizes.
type Settings = Record<string, string> | null | undefined

export type ReceiptWidth = 58 | 80
export type LabelSizeName = '40x30' | '50x30' | '60x40' | 'custom'

export interface PrinterSettings {
  receiptWidth: ReceiptWidth
  receiptFooter: string
  receiptAfterSale: boolean
  directPrint: boolean
  labelSize: LabelSizeName
  labelWidth: number
  labelHeight: number
  labelLayout: 'roll' | 'sheet'
  labelDpi: 203 | 300 | 600
  sheetRows: number
  sheetCols: number
  sheetTop: number
  sheetLeft: number
  sheetGapX: number
  sheetGapY: number
}

export const LABEL_SIZES: Record<Exclude<LabelSizeName, 'custom'>, [number, number]> = {
  '40x30': [40, 30],
  '50x30': [50, 30],
  '60x40': [60, 40],
}

export const DEFAULT_FOOTER = '谢谢惠顾，欢迎再次光临'

function num(value: string | undefined, fallback: number): number {
  const n = Number(value)
  return value != null && value !== '' && Number.isFinite(n) ? n : fallback
}

export function printerSettings(s: Settings): PrinterSettings {
  const get = (key: string) => s?.[key]
  const size = get('labelSize')
  const dpi = num(get('labelDpi'), 203)
  return {
    receiptWidth: get('receiptWidth') === '80' ? 80 : 58,
    // An empty stored footer is the shop's choice: no closing line.
    receiptFooter: get('receiptFooter') ?? DEFAULT_FOOTER,
    receiptAfterSale: get('receiptAfterSale') === '1',
    directPrint: get('directPrint') === '1',
    labelSize: size === '50x30' || size === '60x40' || size === 'custom' ? size : '40x30',
    labelWidth: num(get('labelWidth'), 40),
    labelHeight: num(get('labelHeight'), 30),
    labelLayout: get('labelLayout') === 'sheet' ? 'sheet' : 'roll',
    labelDpi: dpi === 300 || dpi === 600 ? dpi : 203,
    sheetRows: num(get('sheetRows'), 9),
    sheetCols: num(get('sheetCols'), 4),
    sheetTop: num(get('sheetTop'), 13),
    sheetLeft: num(get('sheetLeft'), 15),
    sheetGapX: num(get('sheetGapX'), 0),
    sheetGapY: num(get('sheetGapY'), 0),
  }
}

// The stored texts of the card, as SavePrinterSettings takes them.
export function printerSettingsMap(p: PrinterSettings): Record<string, string> {
  return {
    receiptWidth: String(p.receiptWidth),
    receiptFooter: p.receiptFooter,
    receiptAfterSale: p.receiptAfterSale ? '1' : '0',
    directPrint: p.directPrint ? '1' : '0',
    labelSize: p.labelSize,
    labelWidth: String(p.labelWidth),
    labelHeight: String(p.labelHeight),
    labelLayout: p.labelLayout,
    labelDpi: String(p.labelDpi),
    sheetRows: String(p.sheetRows),
    sheetCols: String(p.sheetCols),
    sheetTop: String(p.sheetTop),
    sheetLeft: String(p.sheetLeft),
    sheetGapX: String(p.sheetGapX),
    sheetGapY: String(p.sheetGapY),
  }
}

// The label's size in millimetres.
export function labelSize(p: PrinterSettings): [number, number] {
  return p.labelSize === 'custom' ? [p.labelWidth, p.labelHeight] : LABEL_SIZES[p.labelSize]
}
