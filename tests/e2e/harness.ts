// Drives one tallybarn-harness per test file: a fresh storage folder, the backend's calls,
// the scripted file dialogs, and a Chromium page on the embedded bundle.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium, type Browser, type Page } from 'playwright-core'

export const SCREENSHOTS = resolve(__dirname, '../../build/screenshots')

export interface Harness {
  url: string
  storage: string
  call<T = unknown>(op: string, ...args: unknown[]): Promise<T>
  queueDialog(answer: { answer: string } | { fail: string }): Promise<void>
  dialogs(): Promise<
    { kind: string; title: string; defaultName: string; folder: string; filters: { name: string; pattern: string }[] }[]
  >
  // Fixes the harness's clock ("YYYY-MM-DD HH:MM:SS"), or returns it to real time with null.
  setClock(now: string | null): Promise<void>
  // Lets the harness run only in short slices (stopped, then continued, over and over) until the
  // returned function is awaited: a machine far busier than any the suite runs on, so work that
  // takes a second on an idle one spans many of the page's polls, however loaded this one is.
  slowDown(): () => Promise<void>
  stop(): Promise<void>
}

// A fresh storage folder, removed by stop(); or `reuse`, a folder an earlier harness left
// behind, which the caller removes (a second start of the program on the same data).
// `inMemory` puts a fresh folder on tmpfs where there is one: a test that commits thousands of
// rows one by one then waits for no disk flushes.
export async function startHarness({ inMemory = false, reuse }: { inMemory?: boolean; reuse?: string } = {}): Promise<Harness> {
  const bin = process.env.TALLYBARN_HARNESS
  if (!bin) throw new Error('TALLYBARN_HARNESS must name the harness binary')
  const root = inMemory && existsSync('/dev/shm') ? '/dev/shm' : tmpdir()
  const storage = reuse ?? mkdtempSync(join(root, 'tallybarn-e2e-'))
  const child: ChildProcess = spawn(bin, [], {
    env: { ...process.env, XDG_CONFIG_HOME: storage, APPDATA: storage },
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  // Whatever happens to the test file, the harness does not outlive the test process; a stopped
  // one takes the signal only once continued.
  const killOnExit = () => {
    child.kill('SIGTERM')
    child.kill('SIGCONT')
  }
  process.once('exit', killOnExit)
  let line: string
  try {
    line = await new Promise<string>((ok, fail) => {
      const lines = createInterface({ input: child.stdout! })
      child.once('error', fail)
      child.once('exit', (code) => fail(new Error(`harness exited with ${code} before it was ready`)))
      lines.on('line', (l) => {
        if (l.startsWith('TALLYBARN_HARNESS ')) ok(l)
      })
    })
  } catch (err) {
    child.kill('SIGTERM')
    if (!reuse) rmSync(storage, { recursive: true, force: true })
    throw err
  }
  const [, url, token] = line.trim().split(/\s+/)
  const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }

  async function post(path: string, body: unknown) {
    const res = await fetch(url + path, { method: 'POST', headers, body: JSON.stringify(body) })
    if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`)
    return res.json()
  }

  return {
    url,
    storage,
    async call<T>(op: string, ...args: unknown[]) {
      const answer = await post('/call/' + op, args)
      if ('error' in answer) throw new Error(`${op}: ${answer.error}`)
      return answer.result as T
    },
    async queueDialog(answer) {
      await post('/dialog', answer)
    },
    async dialogs() {
      const res = await fetch(url + '/dialog', { headers })
      return res.json()
    },
    async setClock(now) {
      await post('/clock', { now })
    },
    slowDown() {
      let slow = true
      const slices = (async () => {
        while (slow && child.exitCode === null) {
          child.kill('SIGSTOP')
          await sleep(160)
          child.kill('SIGCONT')
          await sleep(40)
        }
      })()
      return async () => {
        slow = false
        await slices
      }
    },
    async stop() {
      process.off('exit', killOnExit)
      if (child.exitCode === null) {
        const exited = new Promise((ok) => child.once('exit', ok))
        killOnExit()
        await exited
      }
      if (!reuse) rmSync(storage, { recursive: true, force: true })
    },
  }
}

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms))

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true })
}

export async function newPage(browser: Browser): Promise<Page> {
  // The harness compresses with brotli at its slowest setting (about 2 s for the main script);
  // gzip keeps every page load short.
  const context = await browser.newContext({
    viewport: { width: 1300, height: 860 },
    locale: 'zh-CN',
    extraHTTPHeaders: { 'Accept-Encoding': 'gzip' },
  })
  return context.newPage()
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true })
  await page.screenshot({ path: join(SCREENSHOTS, name + '.png'), animations: 'disabled' })
}

// The toasts of the widget set, newest last.
export function toast(page: Page, text: string | RegExp) {
  return page.locator('.el-message').filter({ hasText: text })
}

// A goods record for SaveGoods: blank fields, an enabled goods, then the fields given.
export function goodsRecord(g: Record<string, unknown>) {
  return {
    id: 0, goodsCode: '', name: '', spec: '', unit: '个', costPrice: 0, salePrice: 0, stockNum: 0, warnStock: 0,
    categoryId: 0, categoryName: '', status: 1, remark: '', ...g,
  }
}
