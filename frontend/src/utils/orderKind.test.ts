import { describe, expect, it } from 'vitest'
import { runningTotals } from './orderKind'

describe('runningTotals', () => {
  it.each([
    {
      name: 'one goods over two lines',
      lines: [
        [1, 3],
        [1, 3],
      ],
      expected: [3, 6],
    },
    {
      name: 'goods counted apart',
      lines: [
        [1, 3],
        [2, 2],
        [1, 2],
      ],
      expected: [3, 2, 5],
    },
    {
      name: 'a line without goods',
      lines: [
        [0, 5],
        [1, 1],
      ],
      expected: [0, 1],
    },
    {
      name: 'an empty quantity counts as 0',
      lines: [
        [1, null],
        [1, 2],
      ],
      expected: [0, 2],
    },
  ])('$name', ({ lines, expected }) => {
    expect(runningTotals(lines.map(([goodsId, num]) => ({ goodsId, num })))).toEqual(expected)
  })
})
