// Table column widths that keep their set size unless the widest figure of the list needs more:
// a money amount in the thousands would otherwise wrap or be cut inside its narrow column.
let context: CanvasRenderingContext2D | null | undefined

function measure(text: string, font: string): number {
  if (context === undefined) {
    // jsdom has no canvas; the set widths then stand as they are.
    context = /jsdom/i.test(navigator.userAgent) ? null : document.createElement('canvas').getContext('2d')
  }
  if (!context) return 0
  context.font = font
  return context.measureText(text).width
}

export interface FitOptions {
  size?: number
  weight?: number
  // room around the text: the cell's padding, plus a tag's own padding where there is one
  extra?: number
}

// Digits in place of which the widest digit of the font is measured: every figure of one shape
// ("¥0,000.00") then costs one measurement, and the width found is never too small, whether or
// not the font's digits share one width. A list of 20 000 rows needs a handful of measurements.
function widestDigit(font: string): string {
  let best = '0'
  for (const d of '123456789') if (measure(d, font) > measure(best, font)) best = d
  return best
}

export function fitWidth(
  texts: Iterable<string>,
  width: number,
  { size = 13, weight = 400, extra = 28 }: FitOptions = {},
): number {
  const font = `${weight} ${size}px ${getComputedStyle(document.body).fontFamily}`
  const shapes = new Set<string>()
  for (const text of texts) shapes.add(text.replace(/[0-9]/g, '0'))
  if (!shapes.size) return width
  const digit = widestDigit(font)
  let widest = 0
  for (const shape of shapes) widest = Math.max(widest, measure(shape.replaceAll('0', digit), font))
  return widest ? Math.max(width, Math.ceil(widest + extra + 2)) : width
}

// The smallest and the largest of the values (none for an empty list), in one pass.
export function extremes(values: readonly number[]): number[] {
  if (!values.length) return []
  let low = values[0]
  let high = values[0]
  for (const v of values) {
    if (v < low) low = v
    if (v > high) high = v
  }
  return [low, high]
}

// Widths that only grow: each call answers the widest of what it is given and of every earlier
// call, so a table paged from the backend keeps its columns while the user pages on.
export function steadyWidths<K extends string>() {
  const widest = {} as Record<K, number>
  return (widths: Record<K, number>): Record<K, number> => {
    for (const key of Object.keys(widths) as K[]) widest[key] = Math.max(widest[key] ?? 0, widths[key])
    return { ...widest }
  }
}
