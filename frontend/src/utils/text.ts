// Trimming by Unicode's White_Space set, the rule the backend applies too (JavaScript's own
// trim() also drops U+FEFF and keeps U+0085).
const WS = '\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000'
const EDGES = new RegExp(`^[${WS}]+|[${WS}]+$`, 'g')

export function trimText(text: string): string {
  return text.replace(EDGES, '')
}

// An Enter handler that ignores the Enter with which an input method commits its text, so
// typing Chinese never submits a half-filled form.
export function onEnter(fn: () => unknown) {
  return (e: KeyboardEvent) => {
    if (e.isComposing || e.keyCode === 229) return
    fn()
  }
}
