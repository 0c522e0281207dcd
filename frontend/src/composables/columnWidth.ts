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

export function fitWidth(texts: Iterable<string>, width: number, { size = 13, weight = 400, extra = 28 }: FitOptions = {}): number {
  const font = `${weight} ${size}px ${getComputedStyle(document.body).fontFamily}`
  let widest = 0
  for (const text of texts) widest = Math.max(widest, measure(text, font))
  return widest ? Math.max(width, Math.ceil(widest + extra + 2)) : width
}
