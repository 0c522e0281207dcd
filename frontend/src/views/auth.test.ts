import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { bootStore } from '@/stores/boot'
import { installBackend, mountScreen, toasts } from '@/test/mountScreen'
import Setup from './Setup.vue'
import Login from './Login.vue'

const admin = { id: 1, username: 'admin', role: 'admin' }
const loggedIn = { hasUser: true, user: admin, settings: {}, appName: '货栈宝 TallyBarn', version: 'V1.1' }
let wrapper: VueWrapper

beforeEach(() => {
  bootStore.boot = null
})

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete window.tallybarn
})

// A backend answer the test releases, so the busy state can be seen while the call runs.
function pending() {
  let fail!: (message: string) => void
  const promise = new Promise<never>((_, reject) => (fail = (message) => reject(new Error(message))))
  return { op: () => promise, fail }
}

const input = (placeholder: string) => wrapper.find(`input[placeholder="${placeholder}"]`)
const button = () => wrapper.find('button.abtn')

describe('set-up screen', () => {
  const fill = async (username: string, password: string, confirm: string) => {
    await input('3-20 个字符，如 admin').setValue(username)
    await input('至少 6 位').setValue(password)
    await input('请再次输入密码').setValue(confirm)
  }

  it('starts with admin and refuses the empty password at once', async () => {
    const CreateAdmin = vi.fn()
    installBackend({ CreateAdmin })
    ;({ wrapper } = await mountScreen(Setup, '/setup'))
    expect((input('3-20 个字符，如 admin').element as HTMLInputElement).value).toBe('admin')
    await button().trigger('click')
    expect(toasts()).toEqual(['密码至少 6 位'])
    expect(CreateAdmin).not.toHaveBeenCalled()
  })

  it.each([
    { username: ' \u3000 ', password: 'secret1', confirm: 'secret1', warning: '请输入用户名' },
    { username: 'admin', password: '12345', confirm: '12345', warning: '密码至少 6 位' },
    { username: 'admin', password: '密码', confirm: '密码', warning: '密码至少 6 位' },
    { username: 'admin', password: 'secret1', confirm: 'secret2', warning: '两次输入的密码不一致' },
  ])('warns "$warning" and calls nothing', async ({ username, password, confirm, warning }) => {
    const CreateAdmin = vi.fn()
    installBackend({ CreateAdmin })
    ;({ wrapper } = await mountScreen(Setup, '/setup'))
    await fill(username, password, confirm)
    await button().trigger('click')
    expect(toasts()).toEqual([warning])
    expect(CreateAdmin).not.toHaveBeenCalled()
  })

  it('submits on Enter in the confirmation only, then creates, logs in and replaces the route', async () => {
    const calls: string[] = []
    installBackend({
      CreateAdmin: async (...args) => void calls.push('CreateAdmin ' + args.join(' ')),
      Login: async (...args) => (calls.push('Login ' + args.join(' ')), admin),
      GetBootState: async () => (calls.push('GetBootState'), loggedIn),
    })
    let router
    ;({ wrapper, router } = await mountScreen(Setup, '/setup'))
    await fill('  boss ', ' pass word ', ' pass word ')
    await input('至少 6 位').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls).toEqual([])

    await input('请再次输入密码').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(calls).toEqual(['CreateAdmin boss  pass word ', 'Login boss  pass word ', 'GetBootState'])
    expect(bootStore.boot).toEqual(loggedIn)
    expect(toasts()).toEqual(['管理员账号创建成功'])
    expect(router.currentRoute.value.path).toBe('/inventory')
  })

  it('shows the backend refusal and stays, ready for another try', async () => {
    const answer = pending()
    installBackend({ CreateAdmin: answer.op })
    ;({ wrapper } = await mountScreen(Setup, '/setup'))
    await fill('ab', 'secret1', 'secret1')
    await button().trigger('click')
    expect(button().text()).toBe('创建中…')
    expect(button().attributes('disabled')).toBeDefined()
    answer.fail('用户名长度需为 3-20 个字符')
    await flushPromises()
    expect(toasts()).toEqual(['Error: 用户名长度需为 3-20 个字符'])
    expect(button().text()).toBe('创建并登录')
    expect(button().attributes('disabled')).toBeUndefined()
    expect((input('3-20 个字符，如 admin').element as HTMLInputElement).value).toBe('ab')
  })
})

describe('login screen', () => {
  it.each([
    { username: '', password: 'secret1' },
    { username: '   ', password: 'secret1' },
    { username: 'admin', password: '' },
  ])('warns about "$username" / "$password" without calling the backend', async ({ username, password }) => {
    const loginOp = vi.fn()
    installBackend({ Login: loginOp })
    ;({ wrapper } = await mountScreen(Login, '/login'))
    await input('请输入用户名').setValue(username)
    await input('请输入密码').setValue(password)
    await input('请输入用户名').trigger('keydown', { key: 'Enter' })
    expect(toasts()).toEqual(['请输入用户名和密码'])
    expect(loginOp).not.toHaveBeenCalled()
  })

  it('ignores the Enter with which an input method commits its text', async () => {
    const loginOp = vi.fn()
    installBackend({ Login: loginOp })
    ;({ wrapper } = await mountScreen(Login, '/login'))
    await input('请输入用户名').setValue('张')
    await input('请输入用户名').trigger('keydown', { key: 'Enter', isComposing: true })
    await input('请输入用户名').trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(toasts()).toEqual([])
    expect(loginOp).not.toHaveBeenCalled()
  })

  it('shows a refused login as "Error: " and the message, keeping both fields', async () => {
    const answer = pending()
    installBackend({ Login: answer.op })
    ;({ wrapper } = await mountScreen(Login, '/login'))
    await input('请输入用户名').setValue('admin')
    await input('请输入密码').setValue('wrong')
    await input('请输入密码').trigger('keydown', { key: 'Enter' })
    expect(button().text()).toBe('登录中…')
    expect(button().attributes('disabled')).toBeDefined()
    answer.fail('用户名或密码错误')
    await flushPromises()
    expect(toasts()).toEqual(['Error: 用户名或密码错误'])
    expect((input('请输入用户名').element as HTMLInputElement).value).toBe('admin')
    expect((input('请输入密码').element as HTMLInputElement).value).toBe('wrong')
    expect(button().text()).toBe('登 录')
  })

  it('shows the not-ready message outside the desktop program', async () => {
    ;({ wrapper } = await mountScreen(Login, '/login'))
    await input('请输入用户名').setValue('admin')
    await input('请输入密码').setValue('secret1')
    await button().trigger('click')
    await flushPromises()
    expect(toasts()).toEqual(['Error: 后端服务未就绪，请通过桌面程序运行'])
  })

  it('logs in with the trimmed name, reloads the boot state and replaces the route', async () => {
    const loginOp = vi.fn().mockResolvedValue(admin)
    installBackend({ Login: loginOp, GetBootState: async () => loggedIn })
    let router
    ;({ wrapper, router } = await mountScreen(Login, '/login'))
    await input('请输入用户名').setValue(' admin ')
    await input('请输入密码').setValue(' secret1')
    await button().trigger('click')
    await flushPromises()
    expect(loginOp).toHaveBeenCalledWith('admin', ' secret1')
    expect(bootStore.boot).toEqual(loggedIn)
    expect(toasts()).toEqual(['登录成功'])
    expect(router.currentRoute.value.path).toBe('/inventory')
  })
})
