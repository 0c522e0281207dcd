// The report screen's quick periods, counted from the program's date (never the browser's
// clock, so they agree with the times the orders are stamped with). Periods that run on up to
// now end today: a chart of this month has no empty days still to come.
export type PeriodKey = 'today' | 'week' | 'month' | 'lastMonth' | 'year'

export const PERIODS: { key: PeriodKey; label: string }[] = [
  { key: 'today', label: '今日' },
  { key: 'week', label: '本周' },
  { key: 'month', label: '本月' },
  { key: 'lastMonth', label: '上月' },
  { key: 'year', label: '本年' },
]

const pad = (n: number) => String(n).padStart(2, '0')
const text = (d: Date) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`

// [start, end] as YYYY-MM-DD for `today` (YYYY-MM-DD). Weeks begin on Monday.
export function periodRange(key: PeriodKey, today: string): [string, string] {
  const [y, m, d] = today.split('-').map(Number)
  // Calendar arithmetic in UTC, so no time zone or summer time can shift a day.
  const day = (year: number, month: number, date: number) => text(new Date(Date.UTC(year, month - 1, date)))
  switch (key) {
    case 'today':
      return [today, today]
    case 'week': {
      const weekday = (new Date(Date.UTC(y, m - 1, d)).getUTCDay() + 6) % 7
      return [day(y, m, d - weekday), today]
    }
    case 'month':
      return [day(y, m, 1), today]
    case 'lastMonth':
      return [day(y, m - 1, 1), day(y, m, 0)]
    case 'year':
      return [day(y, 1, 1), today]
  }
}

// For a date picker's disabled-date: whether the picker's day `d` (local midnight) comes after
// `today` (YYYY-MM-DD, the program's date). Until that date is known nothing is barred.
export function isAfterDay(d: Date, today: string): boolean {
  if (!today) return false
  const [y, m, day] = today.split('-').map(Number)
  return d.getTime() > new Date(y, m - 1, day).getTime()
}
