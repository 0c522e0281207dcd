// Mounts one screen with the widget set and a router of stub routes, for the screens' tests.
import { mount } from '@vue/test-utils'
import { defineComponent, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'

const Empty = defineComponent({ render: () => null })

export async function mountScreen(screen: Component, path: string) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/setup', '/login', '/inventory'].map((p) => ({ path: p, component: p === path ? screen : Empty })),
  })
  await router.push(path)
  const wrapper = mount(
    { template: '<router-view />' },
    { global: { plugins: [ElementPlus, router] }, attachTo: document.body },
  )
  await router.isReady()
  return { wrapper, router }
}

// The texts of the toasts on screen, oldest first.
export function toasts(): string[] {
  return [...document.querySelectorAll('.el-message')].map((el) => el.textContent?.trim() ?? '')
}

export function installBackend(ops: Record<string, (...args: unknown[]) => Promise<unknown>>) {
  window.tallybarn = { App: ops }
}
