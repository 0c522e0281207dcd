// The boot state shared by the router and the screens: who is logged in, whether any account
// exists, and the settings.
import { reactive } from 'vue'
import { api } from '@/api'
import type { BootState } from '@/api/types'

export const bootStore = reactive<{ boot: BootState | null }>({ boot: null })

// A failed reload keeps the last known state, so a flaky call cannot log the user out.
export async function loadBoot(): Promise<BootState> {
  const boot = await api.getBootState()
  bootStore.boot = boot
  return boot
}

export function isAdmin(): boolean {
  return bootStore.boot?.user?.role === 'admin'
}
