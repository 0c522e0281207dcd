// The state of an editor dialog: its form, opened blank or filled from a row, and its save.
import { reactive, ref } from 'vue'
import { ElMessage } from 'element-plus'
import { useSubmit, type FormHandle } from './submit'

export function useEditor<T extends object>(blank: () => T) {
  const open = ref(false)
  const formRef = ref<FormHandle>()
  const form = reactive(blank()) as T
  const { saving, submit } = useSubmit()

  // Takes from `row` only the fields the blank record has, so nothing else travels to the save.
  function openWith(row?: Partial<T>) {
    const next = blank()
    if (row) for (const key of Object.keys(next) as (keyof T)[]) if (key in row) next[key] = row[key] as T[keyof T]
    Object.assign(form, next)
    open.value = true
    // The messages of a previous opening would otherwise still stand under the refilled fields.
    requestAnimationFrame(() => formRef.value?.clearValidate())
  }

  // Checks the rules, saves, then closes and runs `after` (the reload) before the busy state ends.
  // A refused save leaves the dialog open with everything typed.
  function save(call: () => Promise<unknown>, success: string, after?: () => Promise<unknown>) {
    return submit(formRef.value, async () => {
      await call()
      ElMessage.success(success)
      open.value = false
      await after?.()
    })
  }

  return { open, formRef, form, saving, submit, openWith, save }
}
