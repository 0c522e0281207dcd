import { describe, expect, it } from 'vitest'
import { isAfterDay, periodRange, type PeriodKey } from './reportPeriod'

describe('periodRange', () => {
  it.each([
    { key: 'today', today: '2024-03-15', expected: ['2024-03-15', '2024-03-15'] },
    // 2024-03-15 is a Friday; a Monday is its own week's start; a Sunday ends the week begun 6 days before
    { key: 'week', today: '2024-03-15', expected: ['2024-03-11', '2024-03-15'] },
    { key: 'week', today: '2024-03-11', expected: ['2024-03-11', '2024-03-11'] },
    { key: 'week', today: '2024-03-17', expected: ['2024-03-11', '2024-03-17'] },
    { key: 'week', today: '2025-01-02', expected: ['2024-12-30', '2025-01-02'] },
    { key: 'month', today: '2024-03-15', expected: ['2024-03-01', '2024-03-15'] },
    { key: 'lastMonth', today: '2024-03-31', expected: ['2024-02-01', '2024-02-29'] },
    { key: 'lastMonth', today: '2023-03-01', expected: ['2023-02-01', '2023-02-28'] },
    { key: 'lastMonth', today: '2024-01-10', expected: ['2023-12-01', '2023-12-31'] },
    { key: 'year', today: '2024-12-31', expected: ['2024-01-01', '2024-12-31'] },
  ] as { key: PeriodKey; today: string; expected: [string, string] }[])(
    '$key of $today',
    ({ key, today, expected }) => {
      expect(periodRange(key, today)).toEqual(expected)
    },
  )
})

describe('isAfterDay', () => {
  it.each([
    { d: new Date(2024, 2, 16), today: '2024-03-15', after: true },
    { d: new Date(2024, 2, 15), today: '2024-03-15', after: false },
    { d: new Date(2024, 2, 14), today: '2024-03-15', after: false },
    // across a year's end, and before the program's date is known
    { d: new Date(2025, 0, 1), today: '2024-12-31', after: true },
    { d: new Date(2099, 0, 1), today: '', after: false },
  ])('$d after $today: $after', ({ d, today, after }) => {
    expect(isAfterDay(d, today)).toBe(after)
  })
})
