import { describe, expect, it } from 'vitest'
import { printerSettings } from './printer'
import { buildReceiptHtml, type ReceiptOrder } from './receipt'

const order: ReceiptOrder = {
  orderNo: 'CK20240315001',
  partnerName: '',
  totalMoney: 12.5,
  remark: '',
  createUser: 'clerk',
  createTime: '2024-03-15 10:00:00',
  items: [{ goodsId: 1, goodsName: '<b>饼干</b>', spec: '200g', unit: '盒', num: 2.5, price: 5, subtotal: 12.5 }],
}

describe('buildReceiptHtml', () => {
  it.each([
    { width: '58', side: '5mm', size: '9.5pt' },
    { width: '80', side: '4mm', size: '10.5pt' },
  ])('lays a $width mm roll out on its printable width', ({ width, side, size }) => {
    const html = buildReceiptHtml(order, { printTitle: '岚木商行' }, printerSettings({ receiptWidth: width }))
    expect(html).toContain(`html, body { width: ${width}mm; }`)
    expect(html).toContain(`padding: 3mm ${side} 4mm`)
    expect(html).toContain(`font: ${size}/1.35`)
    expect(html).toContain('&lt;b&gt;饼干&lt;/b&gt; 200g')
    expect(html).toContain('2.50盒 × ¥5.00')
    expect(html).toContain('客户：散客')
    expect(html).toContain('谢谢惠顾，欢迎再次光临')
    expect(html).not.toContain('备注')
  })

  it.each([
    { extra: {}, shown: [], hidden: ['实收', '支付方式', '尚欠'] },
    {
      extra: { paidMoney: 10, payMethod: '微信', owedMoney: 2.5 },
      shown: ['实收</span><span>¥10.00', '支付方式</span><span>微信', '尚欠</span><span>¥2.50'],
      hidden: [],
    },
    {
      extra: { paidMoney: 12.5, payMethod: '现金', owedMoney: 0 },
      shown: ['实收</span><span>¥12.50'],
      hidden: ['尚欠'],
    },
  ])('prints the money-owed lines only when the sale carries them: $extra', ({ extra, shown, hidden }) => {
    const html = buildReceiptHtml({ ...order, ...extra }, null, printerSettings({ receiptFooter: '' }))
    for (const s of shown) expect(html).toContain(s)
    for (const s of hidden) expect(html).not.toContain(s)
    expect(html).not.toContain('class="foot"')
  })
})
