import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { installBackend, mountScreen, toasts } from '@/test/mountScreen'
import type { BackupProgress } from '@/api/types'
import { progressPercent, progressText } from '@/composables/backupProgress'
import Settings from './Settings.vue'

let wrapper: VueWrapper

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete window.tallybarn
})

const localInfo = {
  engine: 'sqlite',
  label: '',
  path: '/s/tallybarn.db',
  host: '',
  port: 0,
  database: '',
  user: '',
  sslMode: '',
  fromEnvironment: false,
}

const p = (phase: BackupProgress['phase'], done = 0, total = 0): BackupProgress => ({ phase, done, total })

describe('progress words', () => {
  it.each([
    { task: 'backup' as const, progress: p(''), text: '正在等待选择备份位置…', percent: null },
    {
      task: 'backup' as const,
      progress: p('copy', 512 * 1024, 3 * 1024 * 1024),
      text: '正在复制数据库… 512.0 KB / 3.0 MB',
      percent: 16,
    },
    { task: 'backup' as const, progress: p('copy', 0, 0), text: '正在复制数据库…', percent: null },
    { task: 'restore' as const, progress: p(''), text: '正在等待选择备份文件…', percent: null },
    { task: 'restore' as const, progress: p('copy', 900, 900), text: '正在复制备份文件… 900 B / 900 B', percent: 100 },
    { task: 'restore' as const, progress: p('check'), text: '正在检查备份文件完整性…', percent: null },
    { task: 'restore' as const, progress: p('replace'), text: '正在替换当前数据库…', percent: null },
  ])('$task in phase "$progress.phase": $text', ({ task, progress, text, percent }) => {
    expect(progressText(task, progress)).toBe(text)
    expect(progressPercent(progress)).toBe(percent)
  })
})

describe('settings screen', () => {
  const button = (text: string) => wrapper.findAll('button').find((b) => b.text() === text)!
  const line = () => wrapper.find('.progress-line')

  it('shows the restore working through its phases, then the answer', async () => {
    let phase = p('')
    let finish!: (path: string) => void
    installBackend({
      GetAppInfo: async () => ({}),
      GetSettings: async () => ({ warehouseName: '一号仓', printTitle: '单据' }),
      AutoBackupStatus: async () => ({ folder: '/b', count: 0, latest: '', lastError: '' }),
      GetDatabaseInfo: async () => localInfo,
      GetBootState: async () => ({ hasUser: true, user: null, settings: {}, appName: '', version: '' }),
      BackupProgress: async () => phase,
      RestoreDatabase: () => new Promise((resolve) => (finish = resolve)),
    })
    ;({ wrapper } = await mountScreen(Settings, '/inventory'))
    await flushPromises()
    await button('恢复数据库').trigger('click')
    await vi.waitFor(() => expect(document.querySelector('.el-message-box')).not.toBeNull())
    ;[...document.querySelectorAll<HTMLButtonElement>('.el-message-box button')]
      .find((b) => b.textContent?.includes('继续恢复'))!
      .click()
    await vi.waitFor(() => expect(line().exists()).toBe(true))
    expect(line().text()).toBe('正在等待选择备份文件…')
    expect(button('恢复数据库').classes()).toContain('is-loading')
    expect(button('备份数据库').attributes('disabled')).toBeDefined()

    phase = p('copy', 1024 * 1024, 4 * 1024 * 1024)
    await vi.waitFor(() => expect(line().text()).toBe('正在复制备份文件… 1.0 MB / 4.0 MB'))
    expect(wrapper.find('.el-progress').attributes('aria-valuenow')).toBe('25')
    phase = p('check')
    await vi.waitFor(() => expect(line().text()).toBe('正在检查备份文件完整性…'))

    finish('/b/tallybarn-20240315.db')
    await vi.waitFor(() => expect(toasts()).toEqual(['数据库已恢复：/b/tallybarn-20240315.db']))
    expect(line().exists()).toBe(false)
    expect(button('恢复数据库').classes()).not.toContain('is-loading')
  })

  it('names a failed automatic backup in red in its line', async () => {
    installBackend({
      GetAppInfo: async () => ({}),
      GetSettings: async () => ({}),
      AutoBackupStatus: async () => ({ folder: '/b', count: 2, latest: '2024-03-14 08:00:00', lastError: '磁盘已满' }),
    })
    ;({ wrapper } = await mountScreen(Settings, '/inventory'))
    await flushPromises()
    expect(wrapper.find('.auto-backup').text()).toBe(
      '自动备份：每天首次启动时，保留最近 14 份；最近一次 2024-03-14 08:00:00（共 2 份，位于 /b）；本次自动备份失败：磁盘已满',
    )
    expect(wrapper.find('.auto-error').text()).toBe('；本次自动备份失败：磁盘已满')
  })

  it('on a server, the restore confirmation names the other counters connected now', async () => {
    installBackend({
      GetAppInfo: async () => ({}),
      GetSettings: async () => ({}),
      AutoBackupStatus: async () => ({ folder: '/b', count: 0, latest: '', lastError: '' }),
      GetDatabaseInfo: async () => ({ ...localInfo, engine: 'postgres', label: 'db.shop:5432/tallybarn' }),
      ConnectedCounters: async () => [
        { host: 'COUNTER-2', user: 'li', since: '2024-03-15 09:00:00' },
        { host: 'office', user: '', since: '2024-03-15 09:10:00' },
      ],
    })
    const { bootStore } = await import('@/stores/boot')
    bootStore.boot = {
      hasUser: true,
      user: { id: 1, username: 'admin', role: 'admin' },
      settings: {},
      appName: '',
      version: '',
      database: { engine: 'postgres', label: 'db.shop:5432/tallybarn' },
    }
    ;({ wrapper } = await mountScreen(Settings, '/inventory'))
    await flushPromises()
    await button('恢复数据库').trigger('click')
    await vi.waitFor(() => expect(document.querySelector('.el-message-box')).not.toBeNull())
    expect(document.querySelector('.el-message-box__message')!.textContent).toBe(
      '以下电脑正连接这台服务器：COUNTER-2（li）、office（未登录）。恢复期间它们需等待，恢复后需重新登录。' +
        '恢复数据库将覆盖当前全部数据（商品、单据、账号等），且不可撤销，确定继续吗？',
    )
    expect(wrapper.find('.database-card').text()).toContain('当前使用：店铺服务器 db.shop:5432/tallybarn')
    bootStore.boot = null
  })
})
