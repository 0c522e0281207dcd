import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { defineComponent } from 'vue'
import type { BootState, SessionUser } from '@/api/types'
import { bootStore } from '@/stores/boot'
import { routes } from './routes'
import { guard } from './guard'

const admin: SessionUser = { id: 1, username: 'admin', role: 'admin' }
const clerk: SessionUser = { id: 2, username: 'clerk', role: 'user' }
const boot = (hasUser: boolean, user: SessionUser | null): BootState => ({
  hasUser,
  user,
  settings: {},
  appName: '货栈宝 TallyBarn',
  version: 'V1.1',
})

const states = {
  fresh: boot(false, null),
  loggedOut: boot(true, null),
  user: boot(true, clerk),
  admin: boot(true, admin),
}

// The real table with every screen replaced by an empty component, so only routing is tested.
const Empty = defineComponent({ render: () => null })
function stubbed(list: typeof routes): typeof routes {
  return list.map(
    (r) =>
      ({
        ...r,
        ...('component' in r ? { component: Empty } : {}),
        children: r.children && stubbed(r.children),
      }) as (typeof routes)[number],
  )
}

let router: Router
let GetBootState: Mock<() => Promise<BootState>>

beforeEach(() => {
  bootStore.boot = null
  GetBootState = vi.fn<() => Promise<BootState>>()
  window.tallybarn = { App: { GetBootState } }
  router = createRouter({ history: createMemoryHistory(), routes: stubbed(routes) })
  router.beforeEach(guard)
})

afterEach(() => {
  delete window.tallybarn
})

async function land(state: BootState, path: string): Promise<string> {
  GetBootState.mockResolvedValue(state)
  await router.push(path)
  return router.currentRoute.value.fullPath
}

describe('navigation guard', () => {
  it.each([
    // no account yet: set-up, whatever the address
    { state: 'fresh', path: '/setup', expected: '/setup' },
    { state: 'fresh', path: '/login', expected: '/setup' },
    { state: 'fresh', path: '/', expected: '/setup' },
    { state: 'fresh', path: '/inventory', expected: '/setup' },
    { state: 'fresh', path: '/logs', expected: '/setup' },
    { state: 'fresh', path: '/nothing', expected: '/setup' },
    // accounts, nobody logged in: login
    { state: 'loggedOut', path: '/login', expected: '/login' },
    { state: 'loggedOut', path: '/setup', expected: '/login' },
    { state: 'loggedOut', path: '/about', expected: '/login' },
    { state: 'loggedOut', path: '/settings', expected: '/login' },
    { state: 'loggedOut', path: '/reports', expected: '/login' },
    { state: 'loggedOut', path: '/nothing', expected: '/login' },
    // an ordinary user: the open screens only
    { state: 'user', path: '/login', expected: '/inventory' },
    { state: 'user', path: '/setup', expected: '/inventory' },
    { state: 'user', path: '/', expected: '/inventory' },
    { state: 'user', path: '/purchase', expected: '/purchase' },
    { state: 'user', path: '/sale', expected: '/sale' },
    { state: 'user', path: '/about', expected: '/about' },
    { state: 'user', path: '/logs', expected: '/inventory' },
    { state: 'user', path: '/goods', expected: '/inventory' },
    { state: 'user', path: '/suppliers', expected: '/inventory' },
    { state: 'user', path: '/customers', expected: '/inventory' },
    { state: 'user', path: '/accounts', expected: '/inventory' },
    { state: 'user', path: '/settings', expected: '/inventory' },
    { state: 'user', path: '/reports', expected: '/inventory' },
    { state: 'user', path: '/nothing/deeper', expected: '/inventory' },
    // an administrator: everything but the guest screens
    { state: 'admin', path: '/login', expected: '/inventory' },
    { state: 'admin', path: '/setup', expected: '/inventory' },
    { state: 'admin', path: '/logs', expected: '/logs' },
    { state: 'admin', path: '/settings', expected: '/settings' },
    { state: 'admin', path: '/goods', expected: '/goods' },
    { state: 'admin', path: '/reports', expected: '/reports' },
  ] as const)('$state: $path → $expected', async ({ state, path, expected }) => {
    expect(await land(states[state], path)).toBe(expected)
  })

  it('asks for the boot state once and then reads the store', async () => {
    await land(states.admin, '/inventory')
    await router.push('/logs')
    await router.push('/about')
    expect(GetBootState).toHaveBeenCalledTimes(1)
  })

  it('follows the store once a screen has reloaded it', async () => {
    await land(states.admin, '/logs')
    bootStore.boot = states.user
    await router.push('/settings')
    expect(router.currentRoute.value.fullPath).toBe('/inventory')
  })

  it('lets every navigation through when the backend cannot be reached', async () => {
    delete window.tallybarn
    await router.push('/logs')
    expect(router.currentRoute.value.fullPath).toBe('/logs')
    expect(bootStore.boot).toBeNull()
  })
})
