// Printing an order: through the local print service when it runs, else the web view's own
// print dialog. The service's script is outside code, so it never runs in this page (which holds
// the backend binding): it runs in a sandboxed frame of ours, with its own strict policy, and
// only the document and the task name cross over by message.
import type { MoneyDoc, Order, ReturnOrder, Statement, StockCount } from '@/api/types'
import logoUrl from '@/assets/logo.png'
import { buildCountHtml, buildPrintHtml, buildReturnHtml, type OrderKind, type ReturnKind } from './document'
import { buildMoneyHtml, buildStatementHtml } from './statement'

export {
  buildCountHtml,
  buildPrintHtml,
  buildReturnHtml,
  escapeHtml,
  printMoney,
  printQty,
  type OrderKind,
  type ReturnKind,
} from './document'

type Settings = Record<string, string> | null | undefined

export const PRINT_FRAME_PATH = '/print-frame.html'
// The frame waits 2500 ms for the service itself; this only covers a frame that never answers.
const FRAME_READY_MS = 2000
const LOAD_ANSWER_MS = 3500
const PRINT_ANSWER_MS = 5000

let logoCache = ''

export async function loadLogoDataUrl(): Promise<string> {
  if (logoCache) return logoCache
  try {
    const res = await fetch(logoUrl)
    if (!res.ok) throw new Error(String(res.status))
    const blob = await res.blob()
    logoCache = await new Promise<string>((resolve, reject) => {
      const reader = new FileReader()
      reader.onload = () => resolve(String(reader.result ?? ''))
      reader.onerror = () => reject(reader.error)
      reader.readAsDataURL(blob)
    })
  } catch {
    // No logo this time; an empty cache makes the next print try again.
    logoCache = ''
  }
  return logoCache
}

type Answer = { ok: boolean; error: string }

let frame: HTMLIFrameElement | null = null
let frameReady: Promise<HTMLIFrameElement> | null = null
let nextId = 1
const waiting = new Map<number, (a: Answer) => void>()
let readyWaiter: (() => void) | null = null

function onFrameMessage(event: MessageEvent) {
  // Only our frame's window may answer; its origin is opaque ("null"), so the source decides.
  if (!frame || event.source !== frame.contentWindow) return
  const m = event.data
  if (!m || typeof m !== 'object') return
  if (m.tallybarnPrint === 'ready') {
    readyWaiter?.()
  } else if (m.tallybarnPrint === 'answer' && typeof m.id === 'number') {
    waiting.get(m.id)?.({ ok: m.ok === true, error: String(m.error ?? '') })
    waiting.delete(m.id)
  }
}

function dropFrame() {
  frame?.remove()
  frame = null
  frameReady = null
}

function printFrame(): Promise<HTMLIFrameElement> {
  if (frameReady) return frameReady
  window.addEventListener('message', onFrameMessage)
  const f = document.createElement('iframe')
  // Scripts, but an opaque origin: no access to this page, its storage or the binding.
  f.setAttribute('sandbox', 'allow-scripts')
  f.setAttribute('aria-hidden', 'true')
  f.tabIndex = -1
  f.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden'
  f.src = PRINT_FRAME_PATH
  frame = f
  frameReady = new Promise<HTMLIFrameElement>((resolve, reject) => {
    const timer = setTimeout(() => {
      readyWaiter = null
      dropFrame()
      reject(new Error('打印框架未就绪'))
    }, FRAME_READY_MS)
    readyWaiter = () => {
      clearTimeout(timer)
      readyWaiter = null
      resolve(f)
    }
  })
  document.body.appendChild(f)
  return frameReady
}

async function ask(message: Record<string, unknown>, limitMs: number): Promise<void> {
  const f = await printFrame()
  const id = nextId++
  const answer = await new Promise<Answer>((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(id)
      resolve({ ok: false, error: 'Lodop 打印服务未就绪' })
    }, limitMs)
    waiting.set(id, (a) => {
      clearTimeout(timer)
      resolve(a)
    })
    // The frame's origin is opaque, so no narrower target origin exists.
    f.contentWindow?.postMessage({ ...message, id }, '*')
  })
  if (!answer.ok) throw new Error(answer.error || 'Lodop 打印服务未就绪')
}

// Completes when the service's script is usable inside the print frame.
export function loadPrintService(): Promise<void> {
  return ask({ tallybarnPrint: 'load' }, LOAD_ANSWER_MS)
}

function lodopPrint(taskName: string, html: string): Promise<void> {
  return ask({ tallybarnPrint: 'print', taskName, html }, PRINT_ANSWER_MS)
}

export function browserPrint(html: string): void {
  const f = document.createElement('iframe')
  f.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0'
  document.body.appendChild(f)
  const doc = f.contentWindow?.document
  if (!doc) {
    f.remove()
    throw new Error('无法打开打印窗口')
  }
  doc.open()
  doc.write(html)
  doc.close()
  setTimeout(() => {
    try {
      f.contentWindow?.focus()
      f.contentWindow?.print()
    } finally {
      setTimeout(() => f.remove(), 1500)
    }
  }, 300)
}

// Prints one document, named for the print service's task list by its number.
async function printDocument(no: string, html: string): Promise<'lodop' | 'browser'> {
  try {
    await loadPrintService()
    await lodopPrint('货栈宝-' + no, html)
    return 'lodop'
  } catch {
    // Whatever went wrong with the service, the system dialog still prints; the screen says so.
    browserPrint(html)
    return 'browser'
  }
}

export async function printOrder(order: Order, settings: Settings, kind: OrderKind): Promise<'lodop' | 'browser'> {
  return printDocument(order.orderNo, buildPrintHtml(order, settings, kind, await loadLogoDataUrl()))
}

export async function printReturn(ret: ReturnOrder, settings: Settings, kind: ReturnKind) {
  return printDocument(ret.returnNo, buildReturnHtml(ret, settings, kind, await loadLogoDataUrl()))
}

export async function printCount(count: StockCount, settings: Settings) {
  return printDocument(count.countNo, buildCountHtml(count, settings, await loadLogoDataUrl()))
}

// `st` holds every row of its period; `printedOn` is the program's date.
export async function printStatement(st: Statement, settings: Settings, printedOn: string) {
  const html = buildStatementHtml(st, settings, printedOn, await loadLogoDataUrl())
  return printDocument(`对账单-${st.partnerName}`, html)
}

export async function printMoneyDoc(doc: MoneyDoc, settings: Settings) {
  return printDocument(doc.docNo, buildMoneyHtml(doc, settings, await loadLogoDataUrl()))
}

export { printLabels, printReceipt } from './roll'
