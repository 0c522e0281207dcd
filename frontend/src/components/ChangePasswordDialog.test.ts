import { afterEach, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ElementPlus from 'element-plus'
import ChangePasswordDialog from './ChangePasswordDialog.vue'

let wrapper: VueWrapper

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete window.tallybarn
})

const field = (placeholder: string) => document.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!
const errors = () => [...document.querySelectorAll('.el-form-item__error')].map((e) => e.textContent?.trim())

function type(placeholder: string, value: string) {
  const input = field(placeholder)
  input.value = value
  input.dispatchEvent(new Event('input'))
}

it.each([
  { old: '', next: '', confirm: '', expected: ['请输入原密码', '请输入新密码', '请再次输入新密码'] },
  { old: 'secret1', next: '12345', confirm: '12345', expected: ['密码至少 6 位'] },
  { old: 'secret1', next: 'newpass1', confirm: 'newpass2', expected: ['两次输入的密码不一致'] },
  // Passwords are taken as typed: blanks are characters like any other.
  { old: '  ', next: '      ', confirm: '      ', expected: [] },
])('confirming old "$old", new "$next", again "$confirm" shows $expected', async ({ old, next, confirm, expected }) => {
  const ChangePassword = vi.fn().mockResolvedValue(null)
  window.tallybarn = { App: { ChangePassword } }
  wrapper = mount(ChangePasswordDialog, {
    props: { modelValue: true },
    global: { plugins: [ElementPlus] },
    attachTo: document.body,
  })
  await vi.waitFor(() => expect(field('请输入原密码')).toBeTruthy())
  type('请输入原密码', old)
  type('至少 6 位', next)
  type('请再次输入新密码', confirm)
  const submit = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('确认修改'))!
  submit.click()
  await vi.waitFor(() =>
    expect(expected.length ? errors() : ChangePassword.mock.calls).toHaveLength(expected.length || 1),
  )
  expect(errors()).toEqual(expected)
  expect(ChangePassword.mock.calls).toEqual(expected.length ? [] : [[old, next]])
})
