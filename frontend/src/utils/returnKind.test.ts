import { describe, expect, it } from 'vitest'
import { returnRefusal, type ReturnLineLike } from './returnKind'

const line = (goodsId: number, returnable: number, stockNum: number, num: number | undefined): ReturnLineLike => ({
  goodsId,
  goodsName: goodsId === 1 ? '可乐' : '矿泉水',
  returnable,
  stockNum,
  num,
})

describe('returnRefusal', () => {
  it.each([
    { case: 'within returnable', kind: 'saleReturn' as const, lines: [line(1, 5, 0, 5)], expected: '' },
    {
      case: 'a line beyond its returnable',
      kind: 'saleReturn' as const,
      lines: [line(1, 5, 0, 2), line(1, 1, 0, 2)],
      expected: '商品【可乐】可退数量 1，本次退货 2',
    },
    {
      // A sale return puts goods back: the stock is no limit.
      case: 'a sale return above the stock',
      kind: 'saleReturn' as const,
      lines: [line(1, 5, 0, 4)],
      expected: '',
    },
    {
      case: 'a purchase return whose two lines of one goods exceed its stock together',
      kind: 'purchaseReturn' as const,
      lines: [line(1, 5, 6, 4), line(2, 9, 9, 1), line(1, 5, 6, 3)],
      expected: '库存不足拦截：商品【可乐】当前库存 6，本次退货 7',
    },
    {
      case: 'a purchase return of exactly the stock',
      kind: 'purchaseReturn' as const,
      lines: [line(1, 5, 2.5, 2.5)],
      expected: '',
    },
  ])('$case', ({ kind, lines, expected }) => {
    expect(returnRefusal(kind, lines)).toBe(expected)
  })
})
