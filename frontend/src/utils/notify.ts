// The error display every screen shares: a failed call becomes an error toast with the text
// form of the rejection ("Error: " + message).
import { ElMessage } from 'element-plus'

export function showError(err: unknown): void {
  ElMessage.error(String(err))
}

// A confirm box rejects with 'cancel' or 'close'; that is the user's answer, not a failure.
export function isDismissed(err: unknown): boolean {
  return err === 'cancel' || err === 'close'
}
