// One export at a time, and its toast: the backend shows the save dialog and answers the path
// written, or an empty path when the user cancelled.
import { ref } from 'vue'
import { ElMessage } from 'element-plus'
import { showError } from '@/utils/notify'

export function useCsvExport(write: () => Promise<string>) {
  const exporting = ref(false)

  async function exportCsv() {
    if (exporting.value) return
    exporting.value = true
    try {
      const path = await write()
      if (path) ElMessage.success('已导出：' + path)
    } catch (err) {
      showError(err)
    } finally {
      exporting.value = false
    }
  }

  return { exporting, exportCsv }
}
