// A sale that would take its customer past the credit limit: the backend refuses it with a text
// that begins with CREDIT_LIMIT_PREFIX and stores nothing; the user reads that text in a warning
// box and, confirming, the same sale is sent again marked as confirmed.
import { ElMessageBox } from 'element-plus'
import { CREDIT_LIMIT_PREFIX } from '@/api/types'

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err))

// Runs `save` unconfirmed, and once more confirmed when the user accepts the warning. Answers
// the saved result, or null when the user declined; any other failure is thrown on.
export async function saveWithCreditCheck<T>(save: (confirmed: boolean) => Promise<T>): Promise<T | null> {
  try {
    return await save(false)
  } catch (err) {
    const text = messageOf(err)
    if (!text.startsWith(CREDIT_LIMIT_PREFIX)) throw err
    try {
      await ElMessageBox.confirm(text.slice(CREDIT_LIMIT_PREFIX.length), '超出信用额度', {
        type: 'warning',
        confirmButtonText: '确认保存',
        cancelButtonText: '取消',
      })
    } catch {
      return null
    }
    return save(true)
  }
}
