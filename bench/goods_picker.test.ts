// Benchmark, not a test: the new-order dialog's goods picker over 20 000 goods in Chromium. Prints
// the time from a click on the picker to its open list, and from a typed filter to the filtered
// list, each measured inside the page up to the next painted frame. Run by `make bench`.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, newPage, startHarness, type Harness } from '../tests/e2e/harness'

const GOODS = 20_000
let harness: Harness
let browser: Browser
let page: Page

beforeAll(async () => {
  harness = await startHarness()
  await harness.call('CreateAdmin', 'admin', 'secret1')
  await harness.call('Login', 'admin', 'secret1')
  const csv = join(harness.storage, 'goods.csv')
  const rows = ['商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注']
  for (let i = 1; i <= GOODS; i++) rows.push(`G${String(i).padStart(5, '0')},测试商品 ${i},规格 ${i % 17},个,1.5,3,0,,`)
  writeFileSync(csv, rows.join('\n') + '\n')
  await harness.queueDialog({ answer: csv })
  await harness.call('ImportGoodsCSV')
  browser = await launchBrowser()
  page = await newPage(browser)
}, 300_000)

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
})

// Runs `act` in the page and answers the milliseconds until `done` holds at a painted frame.
function timed(act: string, done: string) {
  return page.evaluate(
    ([actSource, doneSource]) =>
      new Promise<number>((resolve) => {
        const start = performance.now()
        new Function(actSource)()
        const check = () => {
          if (new Function('return ' + doneSource)()) resolve(performance.now() - start)
          else requestAnimationFrame(check)
        }
        requestAnimationFrame(check)
      }),
    [act, done],
  )
}

it('opens and filters the goods picker', async () => {
  await page.goto(harness.url + '/sale')
  await page.locator('.pagehead', { hasText: '销售出库' }).waitFor()
  const loaded = page.waitForResponse((r) => r.url().endsWith('/call/ListGoods'))
  await page.getByRole('button', { name: '+ 新增出库单' }).click()
  await loaded
  const opens: number[] = []
  const filters: number[] = []
  for (let round = 0; round < 5; round++) {
    opens.push(
      await timed(
        "document.querySelector('[data-line=\"0\"] .el-select__wrapper').click()",
        "[...document.querySelectorAll('.el-select-dropdown__item')].some((e) => e.offsetParent && e.textContent.includes('测试商品 1（G00001）'))",
      ),
    )
    filters.push(
      await timed(
        "const i = document.querySelector('[data-line=\"0\"] input'); i.value = '19999'; i.dispatchEvent(new Event('input', { bubbles: true }))",
        "(() => { const v = [...document.querySelectorAll('.el-select-dropdown__item')].filter((e) => e.offsetParent); return v.length === 1 && v[0].textContent.includes('G19999') })()",
      ),
    )
    await page.locator('.el-dialog__title').click()
    await page.locator('.el-select-dropdown:visible').waitFor({ state: 'hidden' })
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  console.log(
    `goods picker, ${GOODS} goods: open ${median(opens).toFixed(1)} ms, filter ${median(filters).toFixed(1)} ms ` +
      `(median of ${opens.length}; open ${opens.map((x) => x.toFixed(0)).join('/')}, filter ${filters.map((x) => x.toFixed(0)).join('/')})`,
  )
}, 120_000)
