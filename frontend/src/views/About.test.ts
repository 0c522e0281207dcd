import { afterEach, expect, it, vi } from 'vitest'
import { flushPromises, type VueWrapper } from '@vue/test-utils'
import { installBackend, mountScreen } from '@/test/mountScreen'
import About from './About.vue'

let wrapper: VueWrapper

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete window.tallybarn
})

it('opens the third-party notices of the bundle in a sandboxed frame', async () => {
  installBackend({ GetAppInfo: async () => ({}) })
  ;({ wrapper } = await mountScreen(About, '/inventory'))
  await flushPromises()
  expect(document.querySelector('iframe')).toBeNull()

  await wrapper.find('.notices-link').trigger('click')
  await vi.waitFor(() => expect(document.querySelector('.el-dialog iframe')).not.toBeNull())
  const frame = document.querySelector<HTMLIFrameElement>('.el-dialog iframe')!
  // The file the build writes into frontend/dist, and no script or same-origin rights in it.
  expect(frame.getAttribute('src')).toBe('/third-party-notices.txt')
  expect(frame.getAttribute('sandbox')).toBe('')
  expect(document.querySelector('.el-dialog__title')?.textContent).toBe('第三方软件声明')
})
