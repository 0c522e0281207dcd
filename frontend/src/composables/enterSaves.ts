// Enter in a dialog's field saves, as in any form: not in a dropdown or a date picker (Enter
// picks there), not in a text area (a new line), and not while an input method is composing.
export function enterSaves(save: () => unknown) {
  return (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return
    const target = e.target as HTMLElement
    if (target.tagName !== 'INPUT' || target.closest('.el-select, .el-select-v2, .el-date-editor')) return
    // Leaving the field first commits a number input's typed text.
    target.blur()
    save()
  }
}
