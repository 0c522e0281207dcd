// One print at a time, and what the screen says about it: the system dialog's fallback is an
// info toast, a failure the error toast; a roll or label print says where it went.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import type { PrintPlan } from '@/api/types'
import { showError } from '@/utils/notify'

export function tellPrintPlan(plan: PrintPlan): void {
  if (plan.how === 'direct') ElMessage.success('小票已发送到默认打印机')
  else if (plan.how === 'file') ElMessage.success('已保存到：' + plan.path)
}

export function usePrintJob() {
  const printing = ref(false)

  async function print(job: () => Promise<'lodop' | 'browser' | PrintPlan>): Promise<void> {
    if (printing.value) return
    printing.value = true
    try {
      const how = await job()
      if (how === 'browser') ElMessage.info('未检测到 Lodop 打印服务，已使用系统打印')
      else if (typeof how === 'object') tellPrintPlan(how)
    } catch (err) {
      showError(err)
    } finally {
      printing.value = false
    }
  }

  return { printing, print }
}
