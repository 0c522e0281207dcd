// The settings and about screens: the two settings with their checks, backup and restore
// through the scripted dialogs, the automatic backups' line, the product information.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page, Request } from 'playwright-core'
import { launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'

let storage: string
let harness: Harness
let browser: Browser
let page: Page
// The backend calls the page made, in order.
const calls: string[] = []

beforeAll(async () => {
  storage = mkdtempSync(join(tmpdir(), 'tallybarn-e2e-'))
  // The automatic backup is written by the first start that finds an account.
  const first = await startHarness({ reuse: storage })
  await first.call('CreateAdmin', 'admin', 'secret1')
  await first.call('Login', 'admin', 'secret1')
  await first.call('CreateUser', 'clerk', 'clerk123', 'user')
  await first.stop()
  harness = await startHarness({ reuse: storage })
  await harness.call('Login', 'admin', 'secret1')
  // Written on a worker after start-up; wait for it so the screen has something to show.
  for (let i = 0; i < 100 && (await harness.call<{ count: number }>('AutoBackupStatus')).count === 0; i++) {
    await new Promise((r) => setTimeout(r, 50))
  }
  browser = await launchBrowser()
  page = await newPage(browser)
  page.on('request', (r: Request) => {
    const op = new URL(r.url()).pathname.match(/^\/call\/(\w+)$/)?.[1]
    if (op && op !== 'BackupProgress') calls.push(op)
  })
})

afterAll(async () => {
  await browser?.close()
  await harness?.stop()
  if (storage) rmSync(storage, { recursive: true, force: true })
})

const warehouse = () => page.getByPlaceholder('如 默认仓库')
const printTitle = () => page.getByPlaceholder('如 货栈宝进销存单据')
const backupFolder = () => join(storage, 'tallybarn', 'backups')
const anyToast = () => page.locator('.el-message')

async function openSettings() {
  await page.goto(harness.url + '/settings')
  await expect.poll(() => warehouse().inputValue()).not.toBe('')
}

// Clicks a button whose call answers a dialog, and waits until the call has ended.
async function clickAndSettle(name: string) {
  const button = page.getByRole('button', { name })
  await button.click()
  await expect.poll(() => button.evaluate((b) => b.classList.contains('is-loading'))).toBe(false)
}

async function confirmRestore() {
  await page.getByRole('button', { name: '恢复数据库' }).click()
  const box = page.locator('.el-message-box', { hasText: '恢复数据库将覆盖当前全部数据' })
  await box.waitFor()
  await box.getByRole('button', { name: '继续恢复' }).click()
  await expect
    .poll(() => page.getByRole('button', { name: '恢复数据库' }).evaluate((b) => b.classList.contains('is-loading')))
    .toBe(false)
}

describe('settings screen', () => {
  it('shows the settings, the automatic backups and the product card', async () => {
    await openSettings()
    expect(await warehouse().inputValue()).toBe('默认仓库')
    expect(await printTitle().inputValue()).toBe('货栈宝进销存单据')
    expect(await page.locator('.setting-title').allTextContents()).toEqual(['① 基础设置', '② 数据管理', '③ 数据库', '④ 小票与标签', '⑤ 关于软件'])
    const line = page.locator('.auto-backup')
    await line.waitFor()
    expect((await line.textContent())?.trim()).toMatch(
      new RegExp(
        '^自动备份：每天首次启动时，保留最近 14 份；最近一次 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d（共 1 份，位于 ' +
          backupFolder().replace(/[.*+?^${}()|[\]\\]/g, '\\$&') +
          '）$',
      ),
    )
    expect(await line.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(107, 114, 128)')
    const product = page.locator('.setting-card', { hasText: '⑤ 关于软件' })
    expect(await product.locator('.product-name').textContent()).toBe('货栈宝 TallyBarn')
    expect((await product.locator('.product-line').allTextContents()).map((t) => t.trim())).toEqual([
      '版本号：V1.1　Slogan：小店仓库，一目了然',
      '开发者：岚木　电话：138-0000-0000（工作日 9:00-18:00）',
    ])
    await expect.poll(() => product.locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(326)
    await screenshot(page, 'settings')
  })

  it.each([
    { name: '   ', title: '出库单', case: 'a warehouse name of spaces' },
    { name: '二号仓', title: '\u3000', case: 'a print title of an ideographic space' },
    { name: '', title: '', case: 'both empty' },
  ])('warns about $case and calls nothing', async ({ name, title }) => {
    await warehouse().fill(name)
    await printTitle().fill(title)
    calls.length = 0
    const warnings = toast(page, '仓库名称与打印抬头不能为空')
    const before = await warnings.count()
    await page.getByRole('button', { name: '保存设置' }).click()
    await expect.poll(() => warnings.count()).toBe(before + 1)
    expect(await warnings.last().getAttribute('class')).toContain('el-message--warning')
    expect(calls).toEqual([])
  })

  it('saves the trimmed values, keeps the typed ones in the inputs and reloads the boot state', async () => {
    await warehouse().fill('  二号仓 ')
    await printTitle().fill(' 出库单据　')
    calls.length = 0
    await page.getByRole('button', { name: '保存设置' }).click()
    await toast(page, '设置已保存').waitFor()
    expect(calls).toEqual(['SaveSettings', 'GetBootState'])
    expect(await warehouse().inputValue()).toBe('  二号仓 ')
    expect(await printTitle().inputValue()).toBe(' 出库单据　')
    expect(await harness.call('GetSettings')).toEqual({ printTitle: '出库单据', warehouseName: '二号仓' })
  })

  it('shows no toast when either dialog is cancelled, nor when the confirm box is', async () => {
    await openSettings()
    await anyToast().first().waitFor({ state: 'detached' }).catch(() => undefined)
    const shown = (await harness.dialogs()).length
    await harness.queueDialog({ answer: '' })
    await clickAndSettle('备份数据库')
    await harness.queueDialog({ answer: '' })
    await confirmRestore()

    await page.getByRole('button', { name: '恢复数据库' }).click()
    const box = page.locator('.el-message-box', { hasText: '恢复数据库将覆盖当前全部数据' })
    await box.getByRole('button', { name: '取消' }).click()
    await box.waitFor({ state: 'hidden' })

    const dialogs = (await harness.dialogs()).slice(shown)
    expect(dialogs.map((d) => [d.kind, d.title])).toEqual([
      ['save', '备份数据库'],
      ['open', '选择备份文件'],
    ])
    expect(dialogs[0].defaultName).toMatch(/^tallybarn-backup-\d{8}\.db$/)
    // The restore starts where the automatic backups are.
    expect(dialogs[1].folder).toBe(backupFolder())
    expect(await anyToast().count()).toBe(0)
  })

  it('refuses a text file with the message of the check', async () => {
    const text = join(storage, '不是数据库.db')
    writeFileSync(text, '商品编码,名称\nSP001,螺丝\n')
    await harness.queueDialog({ answer: text })
    await confirmRestore()
    await toast(page, 'Error: 不是有效的 SQLite 数据库文件').waitFor()
  })

  it('backs up, and a restore brings the backed-up settings back into the inputs', async () => {
    await harness.call('SaveSettings', { warehouseName: '备份时的仓库', printTitle: '备份时的抬头' })
    const target = join(storage, '设置备份.db')
    await harness.queueDialog({ answer: target })
    await clickAndSettle('备份数据库')
    await toast(page, '已备份到：' + target).waitFor()

    await harness.call('SaveSettings', { warehouseName: '之后的仓库', printTitle: '之后的抬头' })
    await openSettings()
    expect(await warehouse().inputValue()).toBe('之后的仓库')
    await harness.queueDialog({ answer: target })
    calls.length = 0
    await confirmRestore()
    await toast(page, '数据库已恢复：' + target).waitFor()
    expect(calls).toEqual(['RestoreDatabase', 'GetBootState', 'GetSettings'])
    expect(await warehouse().inputValue()).toBe('备份时的仓库')
    expect(await printTitle().inputValue()).toBe('备份时的抬头')
  })
})

describe('about screen', () => {
  it('shows the product information to an ordinary user', async () => {
    await harness.call('Login', 'clerk', 'clerk123')
    await page.goto(harness.url + '/about')
    await page.locator('.user-name', { hasText: 'clerk' }).waitFor()
    const cards = page.locator('.setting-card')
    await expect.poll(() => cards.count()).toBe(3)
    expect(await cards.nth(0).locator('.product-name').textContent()).toBe('货栈宝 TallyBarn')
    expect((await cards.nth(0).locator('.product-line').allTextContents()).map((t) => t.trim())).toEqual([
      '小店仓库，一目了然　版本号：V1.1',
      '本地单机进销存工具 · 数据本地 SQLite 存储 · 全程离线',
    ])
    expect(await cards.nth(1).locator('.kv').allTextContents()).toEqual([
      '品牌：岚木软件（小店仓库，一目了然）',
      '开发者：岚木',
      '联系电话：138-0000-0000（工作日 9:00-18:00）',
    ])
    expect(await cards.nth(2).locator('.kv').allTextContents()).toEqual([
      '货栈宝 TallyBarn 面向个体户、小店老板、微型加工厂、小商品批发商，',
      '支持商品档案、采购入库、销售出库、库存查询、往来档案、账号权限、操作日志、',
      '数据备份恢复、单据打印与 CSV 导入导出；无任何联网请求。',
    ])
    await expect.poll(() => cards.nth(0).locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(326)
    await screenshot(page, 'about')
  })
})
