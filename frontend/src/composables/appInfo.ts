// The product information of the settings and about screens: a built-in copy that the
// backend's GetAppInfo answer is laid over key by key.
import { reactive } from 'vue'
import { api } from '@/api'

export interface AppInfo {
  name: string
  version: string
  slogan: string
  developer: string
  phone: string
  note: string
}

// The same values the backend answers; they stand in for a key it leaves out.
export const BUILT_IN_APP_INFO: Readonly<AppInfo> = Object.freeze({
  name: '货栈宝 TallyBarn',
  version: 'V1.1',
  slogan: '小店仓库，一目了然',
  developer: '岚木',
  phone: '138-0000-0000',
  note: '工作日 9:00-18:00',
})

export function useAppInfo() {
  const info = reactive<AppInfo>({ ...BUILT_IN_APP_INFO })
  // Rejects with the call's error; the built-in values stay then.
  async function loadAppInfo() {
    const answer = (await api.getAppInfo()) ?? {}
    for (const key of Object.keys(BUILT_IN_APP_INFO) as (keyof AppInfo)[]) {
      const value = answer[key]
      if (typeof value === 'string') info[key] = value
    }
  }
  return { info, loadAppInfo }
}
