// Where a navigation may go, decided from the stored boot state: set-up while no account
// exists, login while nobody is logged in, and administrators' screens for administrators.
import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import { bootStore, isAdmin, loadBoot } from '@/stores/boot'

export async function guard(to: RouteLocationNormalized): Promise<true | RouteLocationRaw> {
  if (!bootStore.boot) {
    try {
      await loadBoot()
    } catch {
      // Outside the desktop program there is no backend; let the screens show their errors.
      return true
    }
  }
  const b = bootStore.boot!
  if (to.meta.guest) {
    // Without any account the login screen has nobody to log in: set-up comes first.
    if (to.name === 'login') return b.user ? '/inventory' : b.hasUser ? true : '/setup'
    if (to.name === 'setup' && b.hasUser) return b.user ? '/inventory' : '/login'
    return true
  }
  if (b.user) return to.meta.admin && !isAdmin() ? { name: 'inventory' } : true
  return { name: b.hasUser ? 'login' : 'setup' }
}
