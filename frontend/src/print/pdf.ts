// A small PDF writer for the statement a shop sends its customer: A4 pages of text, lines and
// shaded bands. Chinese text uses the standard Adobe-GB1 font STSong-Light through the
// predefined UniGB-UCS2-H encoding, not embedded: every PDF viewer carries (or fetches) a
// substitute for it, so a statement of a thousand rows stays a few dozen kilobytes and no font
// has to travel with the program. A ToUnicode map keeps the text searchable and copyable.

export const A4 = { width: 595.28, height: 841.89 }

// Code points beyond the font's plane are written as "?"; the yen sign and the middle dots the
// GB set lacks as the forms it has.
const FALLBACK = 0x3f
const SUBSTITUTES = new Map([
  [0xa5, 0xffe5],
  [0xb7, 0x30fb],
  [0x2022, 0x30fb],
  [0x2027, 0x30fb],
])

function codes(text: string): number[] {
  const out: number[] = []
  for (const ch of text) {
    const cp = ch.codePointAt(0)!
    const sub = SUBSTITUTES.get(cp)
    if (sub) out.push(sub)
    else if (cp < 0x20) out.push(0x20)
    else out.push(cp > 0xffff ? FALLBACK : cp)
  }
  return out
}

// Advance in units of the font size: the font's Latin range is set half width (below), the rest
// full width, as STSong draws them.
const advance = (cp: number) => (cp >= 0x20 && cp <= 0x7e ? 0.5 : 1)

export function textWidth(text: string, size: number): number {
  return codes(text).reduce((w, cp) => w + advance(cp), 0) * size
}

// The longest start of `text` that fits `width`, with an ellipsis when it was cut.
export function fitText(text: string, size: number, width: number): string {
  if (textWidth(text, size) <= width) return text
  const room = width - textWidth('…', size)
  let out = ''
  let w = 0
  for (const ch of text) {
    const a = advance(codes(ch)[0]) * size
    if (w + a > room) break
    out += ch
    w += a
  }
  return out + '…'
}

const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, '0')
const num = (n: number) => (Math.round(n * 100) / 100).toString()

export type Align = 'left' | 'right' | 'center'
export type Color = number | [number, number, number]

// One page's drawing, in points from the top-left corner (the PDF's own origin is bottom-left).
export class PdfPage {
  readonly ops: string[] = []

  text(x: number, top: number, size: number, text: string, align: Align = 'left', gray = 0) {
    if (!text) return
    const w = textWidth(text, size)
    const left = align === 'right' ? x - w : align === 'center' ? x - w / 2 : x
    const y = A4.height - top - size * 0.88
    const hex = codes(text).map(hex4).join('')
    this.ops.push(`BT ${num(gray)} g /F1 ${num(size)} Tf ${num(left)} ${num(y)} Td <${hex}> Tj ET`)
  }

  // `color` is a gray level, or red, green and blue.
  line(x1: number, top1: number, x2: number, top2: number, width = 0.5, color: Color = 0.75, dash = false) {
    const d = dash ? '[2 2] 0 d ' : ''
    const stroke = typeof color === 'number' ? `${num(color)} G` : `${color.map(num).join(' ')} RG`
    this.ops.push(
      `q ${d}${num(width)} w ${stroke} ${num(x1)} ${num(A4.height - top1)} m ${num(x2)} ${num(A4.height - top2)} l S Q`,
    )
  }

  band(x: number, top: number, w: number, h: number, rgb: [number, number, number]) {
    this.ops.push(`q ${rgb.map(num).join(' ')} rg ${num(x)} ${num(A4.height - top - h)} ${num(w)} ${num(h)} re f Q`)
  }

  content(): string {
    return this.ops.join('\n')
  }
}

// Every code the pages use mapped to itself: UCS-2 codes are Unicode already.
function toUnicode(used: Set<number>): string {
  const list = [...used].sort((a, b) => a - b)
  const chunks: string[] = []
  for (let i = 0; i < list.length; i += 100) {
    const part = list.slice(i, i + 100)
    chunks.push(`${part.length} beginbfchar\n${part.map((c) => `<${hex4(c)}> <${hex4(c)}>`).join('\n')}\nendbfchar`)
  }
  return (
    '/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n' +
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n' +
    '/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n' +
    '1 begincodespacerange <0000> <FFFF> endcodespacerange\n' +
    chunks.join('\n') +
    '\nendcmap CMapName currentdict /CMap defineresource pop end end'
  )
}

function utf16Hex(text: string): string {
  let out = 'FEFF'
  for (let i = 0; i < text.length; i++) out += hex4(text.charCodeAt(i))
  return `<${out}>`
}

// zlib-deflated bytes (the PDF's FlateDecode), or null where the web view has no compressor.
async function deflate(text: string): Promise<Uint8Array | null> {
  if (typeof CompressionStream === 'undefined') return null
  const bytes = new Uint8Array(text.length)
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
  const zip = new CompressionStream('deflate')
  const writer = zip.writable.getWriter()
  // Not awaited: the writes complete only as the reading below drains the stream.
  writer.write(bytes).catch(() => {})
  writer.close().catch(() => {})
  const chunks: Uint8Array[] = []
  const reader = zip.readable.getReader()
  for (let r = await reader.read(); !r.done; r = await reader.read()) chunks.push(r.value)
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0))
  let at = 0
  for (const c of chunks) {
    out.set(c, at)
    at += c.length
  }
  return out
}

// The whole file as bytes. The page contents are deflated (a statement of 10 000 rows is 7 MB
// of drawing text, a tenth of that deflated); everything else is ASCII, so a character is a
// byte and the cross-reference offsets are positions in the parts.
export async function buildPdf(pages: readonly PdfPage[], title: string): Promise<Uint8Array> {
  const used = new Set<number>()
  for (const p of pages)
    for (const op of p.ops)
      for (const m of op.matchAll(/<([0-9A-F]+)> Tj/g))
        for (let i = 0; i < m[1].length; i += 4) used.add(parseInt(m[1].slice(i, i + 4), 16))
  // Each object is its text, or its dictionary's text around deflated stream bytes.
  const objects: (string | { head: string; data: Uint8Array })[] = []
  const add = (body: string) => objects.push(body)
  const stream = (data: string) => `<< /Length ${data.length} >>\nstream\n${data}\nendstream`
  async function content(data: string) {
    const packed = await deflate(data)
    if (!packed) return add(stream(data))
    objects.push({ head: `<< /Filter /FlateDecode /Length ${packed.length} >>\nstream\n`, data: packed })
  }
  const firstPage = 7
  const kids = pages.map((_, i) => `${firstPage + 2 * i} 0 R`).join(' ')
  add('<< /Type /Catalog /Pages 2 0 R >>')
  add(`<< /Type /Pages /Kids [${kids}] /Count ${pages.length} >>`)
  add(
    '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [4 0 R] /ToUnicode 6 0 R >>',
  )
  add(
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light ' +
      '/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> /FontDescriptor 5 0 R /DW 1000 /W [1 95 500] >>',
  )
  add(
    '<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 ' +
      '/Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>',
  )
  add(stream(toUnicode(used)))
  for (const p of pages) {
    const n = objects.length + 1
    add(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${A4.width} ${A4.height}] ` +
        `/Resources << /Font << /F1 3 0 R >> >> /Contents ${n + 1} 0 R >>`,
    )
    await content(p.content())
  }
  const info = objects.length + 1
  add(`<< /Title ${utf16Hex(title)} /Producer (TallyBarn) >>`)

  const parts: Uint8Array[] = []
  let size = 0
  const put = (text: string) => {
    const bytes = new Uint8Array(text.length)
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
    parts.push(bytes)
    size += bytes.length
  }
  put('%PDF-1.4\n')
  const offsets: number[] = []
  objects.forEach((body, i) => {
    offsets.push(size)
    if (typeof body === 'string') return put(`${i + 1} 0 obj\n${body}\nendobj\n`)
    put(`${i + 1} 0 obj\n${body.head}`)
    parts.push(body.data)
    size += body.data.length
    put('\nendstream\nendobj\n')
  })
  const xref = size
  put(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`)
  put(offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join(''))
  put(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info ${info} 0 R >>\nstartxref\n${xref}\n%%EOF\n`)
  const out = new Uint8Array(size)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}

export function toBase64(bytes: Uint8Array): string {
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(bin)
}
