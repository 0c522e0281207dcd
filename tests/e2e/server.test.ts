// The server edition's screens against a private PostgreSQL cluster: the set-up screen's server
// form with a failing and a working connection, the settings screen's database card with the
// move of a local file onto a server and back, and the top bar that names the server.
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { goodsRecord, launchBrowser, newPage, screenshot, startHarness, toast, type Harness } from './harness'
import { startCluster, type PgCluster } from './pgCluster'

let cluster: PgCluster
let browser: Browser
const harnesses: Harness[] = []

beforeAll(async () => {
  cluster = await startCluster()
  browser = await launchBrowser()
})

afterAll(async () => {
  await browser?.close()
  for (const h of harnesses) await h.stop()
  cluster?.stop()
})

async function harness(opts: Parameters<typeof startHarness>[0] = {}): Promise<Harness> {
  const h = await startHarness(opts)
  harnesses.push(h)
  return h
}

async function fillServer(page: Page, database: string, password: string) {
  await page.locator('input[name=host]').fill('127.0.0.1')
  await page.locator('input[name=port]').fill(String(cluster.port))
  await page.locator('input[name=database]').fill(database)
  await page.locator('input[name=user]').fill(cluster.user)
  await page.locator('input[name=password]').fill(password)
}

const topNote = async (page: Page) => (await page.locator('.topbar .local-note').textContent())?.trim()
const lineOf = async (card: ReturnType<Page['locator']>) => (await card.locator('.db-line').textContent())?.trim()

describe('set-up screen: 连接店铺服务器', () => {
  it('refuses a wrong password, tests a working connection, connects and creates the first administrator there', async () => {
    cluster.createDatabase('shop')
    // A folder of the test's own, kept across the counter's restart below.
    const storage = mkdtempSync(join(tmpdir(), 'tallybarn-e2e-'))
    const first = await harness({ reuse: storage })
    const page = await newPage(browser)
    await page.goto(first.url + '/')
    await page.getByText('连接店铺服务器').click()
    await page.getByText('多台电脑共用一份库存').waitFor()

    await fillServer(page, 'shop', 'not-the-password')
    await page.getByRole('button', { name: '测试连接' }).click()
    await toast(page, /^Error: 数据库服务器拒绝登录：用户名或密码不正确/).waitFor()
    // A server that is not there has its own words.
    await page.locator('input[name=port]').fill('1')
    await page.getByRole('button', { name: '测试连接' }).click()
    await toast(page, /^Error: 无法连接数据库服务器/).waitFor()

    await fillServer(page, 'shop', cluster.password)
    await page.getByRole('button', { name: '测试连接' }).click()
    await toast(page, /^连接成功（PostgreSQL 15\.\d+）：服务器上是空数据库，连接时将新建货栈宝数据表$/).waitFor()
    // Testing changed nothing on the server.
    expect(cluster.psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'", 'shop')).toBe('0')
    await screenshot(page, 'server-setup-form')

    await page.getByRole('button', { name: '连接', exact: true }).click()
    await toast(page, '已连接店铺服务器，请创建管理员账号').waitFor()
    await page.getByPlaceholder('至少 6 位').fill('secret1')
    await page.getByPlaceholder('请再次输入密码').fill('secret1')
    await page.getByRole('button', { name: '创建并登录' }).click()
    await page.waitForURL('**/inventory')
    await expect.poll(() => topNote(page)).toBe(`店铺服务器 · 127.0.0.1:${cluster.port}/shop`)
    expect(await page.getByText('纯本地运行').count()).toBe(0)
    expect(cluster.psql('SELECT username, role FROM sys_user', 'shop')).toBe('admin|admin')
    await screenshot(page, 'server-topbar')

    // The choice is kept without its password; the password only in libpq's file, the user's alone.
    const folder = join(first.storage, 'tallybarn')
    const choice = readFileSync(join(folder, 'server.json'), 'utf8')
    expect(JSON.parse(choice)).toEqual({ host: '127.0.0.1', port: cluster.port, database: 'shop', user: cluster.user, sslMode: 'prefer' })
    expect(choice).not.toContain(cluster.password)
    expect(statSync(join(folder, 'pgpass.conf')).mode & 0o777).toBe(0o600)
    expect(readFileSync(join(folder, 'pgpass.conf'), 'utf8')).toBe(`127.0.0.1:${cluster.port}:shop:${cluster.user}:${cluster.password}\n`)
    await page.close()

    // Started again, the counter is back on the server through the password file.
    await first.stop()
    harnesses.splice(harnesses.indexOf(first), 1)
    const again = await harness({ reuse: storage })
    expect(await again.call('GetBootState')).toMatchObject({ hasUser: true, database: { engine: 'postgres', label: `127.0.0.1:${cluster.port}/shop` } })
    expect(await again.call('Login', 'admin', 'secret1')).toMatchObject({ username: 'admin' })

    // A second counter joining the same server goes straight to login.
    const second = await harness()
    const page2 = await newPage(browser)
    await page2.goto(second.url + '/')
    await page2.getByText('连接店铺服务器').click()
    await fillServer(page2, 'shop', cluster.password)
    await page2.getByRole('button', { name: '测试连接' }).click()
    await toast(page2, /：服务器上已有货栈宝数据$/).waitFor()
    await page2.getByRole('button', { name: '连接', exact: true }).click()
    await toast(page2, '已连接店铺服务器，请登录').waitFor()
    await page2.waitForURL('**/login')
    await page2.close()
    await again.stop()
    harnesses.splice(harnesses.indexOf(again), 1)
    rmSync(storage, { recursive: true, force: true })
  })
})

describe('settings screen: ③ 数据库', () => {
  it('moves the local file onto an empty server, then goes back to the local file', async () => {
    cluster.createDatabase('moved')
    const local = await harness()
    await local.call('CreateAdmin', 'boss', 'secret1')
    await local.call('Login', 'boss', 'secret1')
    await local.call('SaveGoods', goodsRecord({ goodsCode: 'G-001', name: '螺丝刀', stockNum: 12 }))
    const page = await newPage(browser)
    await page.goto(local.url + '/settings')
    const card = page.locator('.setting-card', { hasText: '③ 数据库' })
    await expect.poll(() => lineOf(card)).toContain('当前使用：本机数据文件')
    expect(await card.locator('.db-line').textContent()).toContain(join(local.storage, 'tallybarn', 'tallybarn.db'))
    expect(await topNote(page)).toBe('纯本地运行 · 无网络请求')

    await card.getByRole('button', { name: '迁移本机数据到服务器' }).click()
    await fillServer(page, 'moved', cluster.password)
    await card.getByRole('button', { name: '迁移本机数据到服务器' }).click()
    const box = page.locator('.el-message-box', { hasText: `127.0.0.1:${cluster.port}/moved` })
    await box.getByRole('button', { name: '开始迁移' }).click()
    await toast(page, `已迁移到店铺服务器：127.0.0.1:${cluster.port}/moved`).waitFor()
    await expect.poll(() => lineOf(card)).toBe(
      `当前使用：店铺服务器 127.0.0.1:${cluster.port}/moved（用户 ${cluster.user}，加密方式 服务器支持时加密（prefer））`,
    )
    await expect.poll(() => topNote(page)).toBe(`店铺服务器 · 127.0.0.1:${cluster.port}/moved`)
    expect(cluster.psql('SELECT goods_code, name, stock_num FROM goods', 'moved')).toBe('G-001|螺丝刀|12')
    // Still logged in: the account came along.
    expect(await local.call('CurrentUser')).toMatchObject({ username: 'boss' })
    await screenshot(page, 'server-settings')

    await card.getByRole('button', { name: '改用本机数据文件' }).click()
    await page.locator('.el-message-box').getByRole('button', { name: '改用本机数据' }).click()
    await toast(page, '已改用本机数据文件').waitFor()
    await page.waitForURL('**/login')
    expect(await local.call('GetBootState')).toMatchObject({ user: null, database: { engine: 'sqlite', label: '' } })
    await page.close()
  })

  it('shows a server chosen by TALLYBARN_DATABASE, which no screen changes', async () => {
    cluster.createDatabase('envdb')
    const url = `postgresql://${cluster.user}:${cluster.password}@127.0.0.1:${cluster.port}/envdb`
    const h = await harness({ env: { TALLYBARN_DATABASE: url } })
    await h.call('CreateAdmin', 'boss', 'secret1')
    await h.call('Login', 'boss', 'secret1')
    const page = await newPage(browser)
    await page.goto(h.url + '/settings')
    const card = page.locator('.setting-card', { hasText: '③ 数据库' })
    await expect.poll(() => lineOf(card)).toContain(`店铺服务器 127.0.0.1:${cluster.port}/envdb`)
    expect(await card.getByRole('button', { name: '改用本机数据文件' }).isDisabled()).toBe(true)
    expect(await card.textContent()).toContain('服务器由环境变量 TALLYBARN_DATABASE 指定，不能在此更改')
    expect(await topNote(page)).toBe(`店铺服务器 · 127.0.0.1:${cluster.port}/envdb`)
    await page.close()
  })
})

describe('a restore on another counter', () => {
  it('names this counter in the confirmation, then sends it to login at its next step', async () => {
    cluster.createDatabase('pair')
    const url = `postgresql://${cluster.user}:${cluster.password}@127.0.0.1:${cluster.port}/pair`
    const office = await harness({ env: { TALLYBARN_DATABASE: url } })
    await office.call('CreateAdmin', 'boss', 'secret1')
    await office.call('Login', 'boss', 'secret1')
    await office.call('CreateUser', 'clerk', 'clerk123', 'user')
    const backup = join(office.storage, 'pair.db')
    await office.queueDialog({ answer: backup })
    await office.call('BackupDatabase')

    const till = await harness({ env: { TALLYBARN_DATABASE: url } })
    await till.call('Login', 'clerk', 'clerk123')
    const tillPage = await newPage(browser)
    await tillPage.goto(till.url + '/inventory')
    await tillPage.getByText('库存查询').first().waitFor()

    const page = await newPage(browser)
    await page.goto(office.url + '/settings')
    await page.getByRole('button', { name: '恢复数据库' }).click()
    const box = page.locator('.el-message-box')
    await expect.poll(() => box.textContent()).toContain('以下电脑正连接这台服务器：')
    expect(await box.textContent()).toMatch(/以下电脑正连接这台服务器：[^（]+（clerk）。恢复期间它们需等待，恢复后需重新登录。/)
    await office.queueDialog({ answer: backup })
    await box.getByRole('button', { name: '继续恢复' }).click()
    await toast(page, '数据库已恢复：' + backup).waitFor()

    // The till's next call ends its session: the text says why, and login comes next.
    await tillPage.locator('.sidemenu').getByText('销售出库').click()
    await toast(tillPage, '数据库已由其他电脑恢复，请重新登录').first().waitFor()
    await tillPage.waitForURL('**/login')
    await page.close()
    await tillPage.close()
  })
})

