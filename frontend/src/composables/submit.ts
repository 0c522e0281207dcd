// The save step of the editors: check the form's rules, then run the save with a busy flag.
// A refused save shows the error toast and leaves the dialog as it is, so nothing typed is lost.
import { ref } from 'vue'
import type { FormInstance } from 'element-plus'
import { showError } from '@/utils/notify'

// What the save needs of a form: an el-form, or a dialog that passes its form's checks on.
export type FormHandle = Pick<FormInstance, 'validate' | 'clearValidate'>

export function useSubmit() {
  const saving = ref(false)

  // Answers whether the save ran through; the form's messages stand under its fields otherwise.
  async function submit(form: FormHandle | undefined, save: () => Promise<unknown>): Promise<boolean> {
    if (saving.value) return false
    if (form && !(await form.validate().catch(() => false))) return false
    saving.value = true
    try {
      await save()
      return true
    } catch (err) {
      showError(err)
      return false
    } finally {
      saving.value = false
    }
  }

  return { saving, submit }
}
