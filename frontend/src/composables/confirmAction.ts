// The confirm-then-call step of the screens: a warning confirm box, the call, then a success
// toast or the error toast. A cancelled box ends it without a message.
import { ElMessage, ElMessageBox } from 'element-plus'
import { showError } from '@/utils/notify'

export interface ConfirmedAction {
  title: string
  text: string
  run: () => Promise<unknown>
  success: string
}

// Answers whether the call succeeded.
export async function confirmAction({ title, text, run, success }: ConfirmedAction): Promise<boolean> {
  try {
    await ElMessageBox.confirm(text, title, { type: 'warning' })
  } catch {
    return false
  }
  try {
    await run()
  } catch (err) {
    showError(err)
    return false
  }
  ElMessage.success(success)
  return true
}
