// Trimming by Unicode's White_Space set, the rule the backend applies too (JavaScript's own
// trim() also drops U+FEFF and keeps U+0085).
const WS = '\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000'
const EDGES = new RegExp(`^[${WS}]+|[${WS}]+$`, 'g')

export function trimText(text: string): string {
  return text.replace(EDGES, '')
}
