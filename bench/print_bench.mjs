// The print figures (not pass/fail), in Chromium: 1 000 goods labels laid out in the print frame beside
// drawing the same 1 000 barcodes alone in the page, and a 20-line receipt ready to
// print after 保存并出库 answers, on the real sale screen over the harness.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const root = resolve(here, '..')
const build = resolve(process.argv[2] ?? join(root, 'build'))
const require = createRequire(join(root, 'frontend/package.json'))
const { chromium } = require('playwright-core')
const ROUNDS = 5
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]

const vite = await import(require.resolve('vite'))
await vite.build({
  configFile: false,
  logLevel: 'warn',
  root: join(here, 'print'),
  resolve: { alias: { '@': join(root, 'frontend/src') } },
  build: {
    outDir: join(build, 'print-bench'),
    emptyOutDir: true,
    lib: { entry: join(here, 'print/entry.ts'), name: 'printBench', formats: ['iife'], fileName: () => 'print.js' },
  },
})
const script = readFileSync(join(build, 'print-bench/print.js'), 'utf8')
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true })
try {
  const page = await browser.newPage()
  await page.setContent('<!DOCTYPE html><html><body></body></html>')
  await page.addScriptTag({ content: script })
  const rounds = await page.evaluate(async (n) => {
    const { buildLabelsHtml, encodeBarcode, placeBarcode, printerSettings } = window.printBench
    // Every tenth a valid EAN-13, the rest Code 128: a shop's own codes beside makers' ones.
    const ean = (i) => {
      const d = ('690' + String(1e9 + i).slice(1)).split('').map(Number)
      const sum = d.reduce((a, x, k) => a + x * (k % 2 ? 3 : 1), 0)
      return d.join('') + ((10 - (sum % 10)) % 10)
    }
    const goods = Array.from({ length: 1000 }, (_, i) => ({
      goodsCode: i % 10 === 0 ? ean(i) : 'SP' + String(100000 + i),
      name: '商品名称示例' + i,
      spec: '500g',
      unit: '袋',
      salePrice: 12.5 + i,
    }))
    const printer = printerSettings({ labelSize: '40x30', labelLayout: 'sheet', labelDpi: '300', sheetRows: '9', sheetCols: '4' })
    const out = []
    for (let r = 0; r < n; r++) {
      // The barcodes alone: each drawn and put into the page, then laid out.
      let t = performance.now()
      const box = document.createElement('div')
      box.innerHTML = goods.map((g) => placeBarcode(encodeBarcode(g.goodsCode), 37, 10, 300).markup).join('')
      document.body.appendChild(box)
      void box.offsetHeight
      const bars = performance.now() - t
      box.remove()
      // The whole print preview: the labels' document in a print frame, laid out.
      t = performance.now()
      const frame = document.createElement('iframe')
      frame.style.cssText = 'position:fixed;left:-10000px;top:0;width:210mm;height:20mm;border:0'
      document.body.appendChild(frame)
      const doc = frame.contentWindow.document
      doc.open()
      doc.write(buildLabelsHtml(goods.map((g) => ({ goods: g, count: 1 })), printer))
      doc.close()
      void doc.documentElement.scrollHeight
      const preview = performance.now() - t
      frame.remove()
      out.push({ bars, preview })
      await new Promise((ok) => setTimeout(ok, 50))
    }
    return out
  }, ROUNDS)
  const bars = median(rounds.map((r) => r.bars))
  const preview = median(rounds.map((r) => r.preview))
  console.log(`labels: 1000 barcodes alone ${bars.toFixed(0)} ms; 1000 labels' print preview ${preview.toFixed(0)} ms ` +
    `(${(preview / bars).toFixed(2)}× the barcodes; goal ≤ 2×)`)

  console.log(`receipt (Chromium over the harness): 20-line receipt ready to print ${(await receiptFigure(browser)).toFixed(1)} ms after 保存并出库 answers (goal ≤ 100 ms)`)
} finally {
  await browser.close()
}

// The sale screen's own road over the harness: 20 lines entered, 保存并出库, then the marks the
// screen sets when CreateSale has answered and when the receipt's frame is handed to print.
async function receiptFigure(browser) {
  const bin = join(build, 'tallybarn-harness')
  const { spawn } = await import('node:child_process')
  const { mkdtempSync } = await import('node:fs')
  const { tmpdir } = await import('node:os')
  const storage = mkdtempSync(join(tmpdir(), 'tallybarn-print-bench-'))
  const child = spawn(bin, [], { env: { ...process.env, XDG_CONFIG_HOME: storage }, stdio: ['ignore', 'pipe', 'inherit'] })
  const line = await new Promise((ok) => child.stdout.once('data', (b) => ok(String(b))))
  const [, url, token] = /TALLYBARN_HARNESS (\S+) (\S+)/.exec(line)
  const call = async (op, ...args) => {
    const r = await fetch(`${url}/call/${op}`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: JSON.stringify(args) })
    const a = await r.json()
    if ('error' in a) throw new Error(op + ': ' + a.error)
    return a.result
  }
  try {
    await call('CreateAdmin', 'admin', 'secret1')
    await call('Login', 'admin', 'secret1')
    for (let i = 0; i < 20; i++) {
      await call('SaveGoods', { id: 0, goodsCode: 'RB' + (100 + i), name: '小票商品' + i, spec: '规格', unit: '个', costPrice: 1,
        salePrice: 2.5 + i, stockNum: 1000, warnStock: 0, categoryId: 0, categoryName: '', status: 1, remark: '' })
    }
    await call('SavePartner', 'customer', { id: 0, name: '散客甲', contact: '', phone: '', address: '', remark: '' })
    await call('SavePrinterSettings', { receiptAfterSale: '1', receiptWidth: '58' })
    const page = await browser.newPage({ viewport: { width: 1300, height: 860 }, locale: 'zh-CN' })
    await page.goto(url + '/sale')
    const figures = []
    for (let round = 0; round < 3; round++) {
      await page.locator('.pagehead', { hasText: '销售出库' }).waitFor()
      await page.getByRole('button', { name: '+ 新增出库单' }).click()
      const editor = page.locator('.el-dialog:visible', { hasText: '保存并' })
      await editor.waitFor()
      await editor.locator('.partner-pick').click()
      await page.locator('.el-select-dropdown__item:visible', { hasText: '散客甲' }).click()
      for (let i = 0; i < 20; i++) {
        if (i) await editor.getByRole('button', { name: '+ 添加商品' }).click()
        const l = editor.locator(`[data-line="${i}"]`)
        await l.locator('.el-select__wrapper').click()
        await page.keyboard.type('RB' + (100 + i))
        const list = await l.locator('[data-pick] input').getAttribute('aria-controls')
        await page.locator(`.el-select-dropdown__item[id^="${list}-"]:visible`, { hasText: '小票商品' + i + '（' }).click()
      }
      await page.evaluate(() => performance.clearMarks())
      await editor.getByRole('button', { name: '保存并出库' }).click()
      figures.push(await page.evaluate(async () => {
        for (;;) {
          const saved = performance.getEntriesByName('tallybarn:sale-saved')[0]
          const printed = performance.getEntriesByName('tallybarn:print')[0]
          if (saved && printed) return printed.startTime - saved.startTime
          await new Promise((ok) => setTimeout(ok, 20))
        }
      }))
      await page.waitForTimeout(500)
    }
    await page.close()
    return median(figures)
  } finally {
    child.kill('SIGTERM')
  }
}
