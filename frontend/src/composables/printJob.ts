// One print at a time, and what the screen says about it: the system dialog's fallback is an
// info toast, a failure the error toast.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import { showError } from '@/utils/notify'

export function usePrintJob() {
  const printing = ref(false)

  async function print(job: () => Promise<'lodop' | 'browser'>): Promise<void> {
    if (printing.value) return
    printing.value = true
    try {
      if ((await job()) === 'browser') ElMessage.info('未检测到 Lodop 打印服务，已使用系统打印')
    } catch (err) {
      showError(err)
    } finally {
      printing.value = false
    }
  }

  return { printing, print }
}
