import { describe, expect, it } from 'vitest'
import { encodeBarcode, placeBarcode, symbologyOf } from './barcode'

describe('symbologyOf', () => {
  it.each([
    { code: '6901234567892', expected: 'ean13' },
    { code: '96385074', expected: 'ean8' },
    // Right length, wrong check digit: no EAN, so Code 128 carries it unchanged.
    { code: '6901234567891', expected: 'code128' },
    { code: '96385075', expected: 'code128' },
    { code: '690123456789', expected: 'code128' },
    { code: 'SP-001a', expected: 'code128' },
    { code: '货架A1', expected: null },
    { code: '', expected: null },
  ])('$code prints as $expected', ({ code, expected }) => {
    expect(symbologyOf(code)).toBe(expected)
  })
})

describe('placeBarcode', () => {
  it.each([
    { dpi: 203, available: 37, dots: 2 },
    { dpi: 300, available: 37, dots: 3 },
    // 113 modules with quiet zones do not fit 13 mm even at one dot each.
    { dpi: 203, available: 13, dots: 0 },
    // Never wider than half a millimetre a module, however wide the label.
    { dpi: 203, available: 140, dots: 3 },
  ])('EAN-13 in $available mm at $dpi dpi takes $dots dots a module', ({ dpi, available, dots }) => {
    const b = encodeBarcode('6901234567892')!
    const placed = placeBarcode(b, available, 10, dpi)
    if (!dots) return expect(placed).toBeNull()
    expect(placed!.moduleMm).toBeCloseTo((dots * 25.4) / dpi, 9)
    expect(placed!.totalMm).toBeLessThanOrEqual(available)
    expect(placed!.widthMm / placed!.moduleMm).toBeCloseTo(b.modules, 9)
  })

  it('draws filled bars on whole modules', () => {
    const b = encodeBarcode('96385074')!
    expect(b.svg).not.toContain('stroke')
    const xs = [...b.svg.matchAll(/M([\d.]+) [\d.]+h([\d.]+)/g)].flatMap((m) => [Number(m[1]), Number(m[2])])
    expect(xs.length).toBeGreaterThan(10)
    for (const x of xs) expect(Number.isInteger(x)).toBe(true)
  })
})
