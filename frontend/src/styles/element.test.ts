// A widget whose style is missing from the style sheet draws unstyled, and only a look at the
// screen shows it: every widget the sources use must have its line in element.ts.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const src = join(__dirname, '..')
const listed = readFileSync(join(__dirname, 'element.ts'), 'utf8')

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name)
    if (e.isDirectory()) return sources(path)
    return /\.(vue|ts)$/.test(e.name) && !e.name.endsWith('.test.ts') ? [path] : []
  })
}

// The widget set's style folders a source needs: its tags, the loading directive, the toasts
// and confirm boxes called from code.
export function widgetsUsed(text: string): string[] {
  const used = new Set<string>()
  for (const m of text.matchAll(/<el-([a-z0-9-]+)/g)) used.add(m[1])
  if (/\bv-loading\b/.test(text)) used.add('loading')
  if (/\bElMessage\b/.test(text)) used.add('message')
  if (/\bElMessageBox\b/.test(text)) used.add('message-box')
  return [...used]
}

describe('the widget styles', () => {
  it.each([
    { text: '<el-table-column prop="a" /><el-select-v2 v-model="x" />', expected: ['table-column', 'select-v2'] },
    { text: '<div v-loading="busy">', expected: ['loading'] },
    { text: "import { ElMessage, ElMessageBox } from 'element-plus'", expected: ['message', 'message-box'] },
  ])('finds the widgets of $text', ({ text, expected }) => {
    expect(widgetsUsed(text).sort()).toEqual(expected.sort())
  })

  it('has a line for every widget the screens use', () => {
    const missing = sources(src).flatMap((file) =>
      widgetsUsed(readFileSync(file, 'utf8'))
        .filter((w) => !listed.includes(`'element-plus/es/components/${w}/style/css'`))
        .map((w) => `${relative(src, file)}: ${w}`),
    )
    expect(missing).toEqual([])
  })
})
