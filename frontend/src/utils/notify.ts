// The error display every screen shares: a failed call becomes an error toast with the text
// form of the rejection ("Error: " + message).
import { ElMessage } from 'element-plus'

export function showError(err: unknown): void {
  ElMessage.error(String(err))
}
