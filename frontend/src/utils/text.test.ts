import { expect, it } from 'vitest'
import { trimText } from './text'

it.each([
  { text: '  admin ', expected: 'admin' },
  { text: '\u3000管理员\u00a0', expected: '管理员' },
  { text: '\t\n\u0085x y\u2003', expected: 'x y' },
  { text: '   ', expected: '' },
  { text: '\ufeffa', expected: '\ufeffa' },
])('trims $text to $expected', ({ text, expected }) => {
  expect(trimText(text)).toBe(expected)
})
