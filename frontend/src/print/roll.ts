// Printing on a roll or a label printer: the document goes into a frame of this page (nothing
// of it leaves but to the printer or the chosen file), a receipt is measured so its page is
// exactly as long as its content, the shell is told the page (and whether it prints straight
// to the printer or into a PDF), then the frame prints.
import { api } from '@/api'
import type { Order, PrintPlan } from '@/api/types'
import { buildReceiptHtml, receiptPageStyle, type ReceiptOrder } from './receipt'
import type { LabelLine } from './labels'
import { printerSettings, type PrinterSettings } from './printer'

type Settings = Record<string, string> | null | undefined

const PX_PER_MM = 96 / 25.4
// The frame outlives its print: the shell may still be reading it when print() returns.
const FRAME_LIFE_MS = 60_000

let current: { frame: HTMLIFrameElement; timer: ReturnType<typeof setTimeout> } | null = null

function dropCurrent() {
  if (!current) return
  clearTimeout(current.timer)
  current.frame.remove()
  current = null
}

// Writes `html` into a fresh frame as wide as the paper, laid out but out of sight.
export function frameFor(html: string, widthMm: number): { frame: HTMLIFrameElement; doc: Document } {
  dropCurrent()
  const frame = document.createElement('iframe')
  frame.setAttribute('aria-hidden', 'true')
  frame.tabIndex = -1
  frame.style.cssText = `position:fixed;left:-10000px;top:0;width:${widthMm}mm;height:20mm;border:0`
  document.body.appendChild(frame)
  const doc = frame.contentWindow?.document
  if (!doc) {
    frame.remove()
    throw new Error('无法打开打印窗口')
  }
  doc.open()
  doc.write(html)
  doc.close()
  current = { frame, timer: setTimeout(dropCurrent, FRAME_LIFE_MS) }
  return { frame, doc }
}

// The content's height in millimetres, rounded up to the next whole one.
export function contentHeightMm(doc: Document): number {
  return Math.ceil(doc.documentElement.scrollHeight / PX_PER_MM)
}

async function printFrame(
  frame: HTMLIFrameElement,
  job: { kind: 'receipt' | 'label'; widthMm: number; heightMm: number; toFile: boolean; fileName: string },
): Promise<PrintPlan> {
  const plan = await api.preparePrint(job)
  if (plan.how === 'cancelled') {
    dropCurrent()
    return plan
  }
  performance.mark('tallybarn:print')
  frame.contentWindow?.focus()
  frame.contentWindow?.print()
  return plan
}

export async function printReceipt(order: ReceiptOrder | Order, settings: Settings, printer?: PrinterSettings) {
  const p = printer ?? printerSettings(settings)
  const { frame, doc } = frameFor(buildReceiptHtml(order, settings, p), p.receiptWidth)
  await doc.fonts?.ready
  const heightMm = contentHeightMm(doc)
  const style = doc.createElement('style')
  style.textContent = receiptPageStyle(p.receiptWidth, heightMm)
  doc.head.appendChild(style)
  return printFrame(frame, { kind: 'receipt', widthMm: p.receiptWidth, heightMm, toFile: false, fileName: '' })
}

export async function printLabels(lines: readonly LabelLine[], settings: Settings, toFile: boolean, fileName: string) {
  // The barcode library loads with the first labels, not with the first screen.
  const { buildLabelsHtml, labelPageOf } = await import('./labels')
  const p = printerSettings(settings)
  const count = lines.reduce((n, l) => n + l.count, 0)
  const page = labelPageOf(p, count)
  const { frame, doc } = frameFor(buildLabelsHtml(lines, p), page.widthMm)
  await doc.fonts?.ready
  return printFrame(frame, { kind: 'label', widthMm: page.widthMm, heightMm: page.heightMm, toFile, fileName })
}
