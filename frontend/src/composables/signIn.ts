// The common end of the set-up and login screens: run the backend calls under a busy flag,
// reload the boot state, greet, and enter the main layout without a way back.
import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { ElMessage } from 'element-plus'
import { loadBoot } from '@/stores/boot'
import { showError } from '@/utils/notify'

export function useSignIn() {
  const router = useRouter()
  const busy = ref(false)

  async function signIn(calls: () => Promise<unknown>, success: string) {
    busy.value = true
    try {
      await calls()
      await loadBoot()
      ElMessage.success(success)
      router.replace('/inventory')
    } catch (err) {
      showError(err)
    } finally {
      busy.value = false
    }
  }

  return { busy, signIn }
}
