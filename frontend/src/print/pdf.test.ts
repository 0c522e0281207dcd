import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import type { Statement, StatementRow } from '@/api/types'
import { buildPdf, fitText, PdfPage, textWidth } from './pdf'
import { buildStatementPdf } from './statementPdf'

// One character per byte, so string positions are byte offsets.
const latin1 = (bytes: Uint8Array) => new TextDecoder('latin1').decode(bytes)

function statement(count: number): Statement {
  const rows: StatementRow[] = Array.from({ length: count }, (_, i) => ({
    time: `2027-01-02 10:${String(i % 60).padStart(2, '0')}:00`,
    docKind: i % 2 ? 'receipt' : 'sale',
    docId: i + 1,
    docNo: `CK${1000 + i}`,
    label: i % 2 ? '收款单' : '销售出库',
    charge: i % 2 ? 0 : 100,
    paid: i % 2 ? 40 : 0,
    balance: 60 * Math.ceil(i / 2) + (i % 2 ? 0 : 100),
    remark: '',
  }))
  return {
    partnerId: 1,
    partnerName: '街角便利店',
    kind: 'customer',
    startDate: '2027-01-01',
    endDate: '2027-01-31',
    openingBalance: 0,
    closingBalance: rows.at(-1)?.balance ?? 0,
    chargeTotal: 0,
    paidTotal: 0,
    rows,
    total: count,
  }
}

describe('buildPdf', () => {
  it('points every cross-reference entry at its object, past deflated page contents', async () => {
    const p = new PdfPage()
    p.text(40, 40, 12, '对账单 ¥12.50')
    const text = latin1(await buildPdf([p, new PdfPage()], '标题'))
    expect(text).toContain('/Filter /FlateDecode')
    const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1])
    expect(text.slice(xref, xref + 4)).toBe('xref')
    const entries = [...text.slice(xref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]))
    expect(entries.length).toBe(Number(/\/Size (\d+)/.exec(text)![1]) - 1)
    entries.forEach((offset, i) => expect(text.slice(offset).startsWith(`${i + 1} 0 obj\n`)).toBe(true))
    expect(text).toContain('/Count 2')
  })

  it('writes text as UCS-2 codes, with the GB forms of the yen sign and the middle dot', () => {
    const p = new PdfPage()
    p.text(0, 0, 10, '欠¥1·😀')
    expect(p.content()).toContain('<6B20FFE5003130FB003F> Tj')
  })

  it('measures Latin half width and cuts overlong text with an ellipsis', () => {
    expect(textWidth('ab中', 10)).toBe(20)
    expect(fitText('2027-01-02 10:00:00', 8, 200)).toBe('2027-01-02 10:00:00')
    const cut = fitText('很长很长的备注文字', 10, 45)
    expect(cut).toBe('很长很…')
    expect(textWidth(cut, 10)).toBeLessThanOrEqual(45)
  })
})

describe('buildStatementPdf', () => {
  it.each([
    { rows: 3, pages: 1 },
    { rows: 40, pages: 2 },
    { rows: 100, pages: 3 },
  ])('lays $rows rows out on $pages pages', async ({ rows, pages }) => {
    const text = latin1(await buildStatementPdf(statement(rows), {}, '2027-01-31'))
    expect(text).toContain(`/Count ${pages}`)
    expect(text.startsWith('%PDF-1.4\n')).toBe(true)
  })

  // Poppler reads the file as a viewer does: its text is the statement's, in order.
  it.skipIf(!existsSync('/usr/bin/pdftotext') || !existsSync('/usr/share/poppler/cMap'))(
    'reads back as the statement in a PDF reader',
    async () => {
      const dir = mkdtempSync(join(tmpdir(), 'tallybarn-pdf-'))
      try {
        const file = join(dir, 'st.pdf')
        writeFileSync(file, await buildStatementPdf(statement(45), { printTitle: '岚木商行' }, '2027-01-31'))
        const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' })
        expect(text).toContain('岚木商行')
        expect(text).toContain('客户对账单')
        expect(text).toMatch(/CK1043\s+￥40\.00\s+￥1320\.00/)
        expect(text).toContain('第 2 / 2 页')
        expect(text).toMatch(/期末余额：￥1420\.00/)
      } finally {
        rmSync(dir, { recursive: true, force: true })
      }
    },
  )
})
