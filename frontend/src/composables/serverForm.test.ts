import { describe, expect, it } from 'vitest'
import { emptyServerForm, readServerForm, serverCheckText, type ServerFormFields } from './serverForm'

const form = (over: Partial<ServerFormFields>): ServerFormFields => ({
  ...emptyServerForm(),
  host: 'db.shop',
  password: ' secret ',
  ...over,
})

describe('readServerForm', () => {
  it.each([
    { case: 'blank host', over: { host: '\u3000 ' }, expected: '请输入服务器地址' },
    { case: 'port not a number', over: { port: '54x' }, expected: '端口应为 1 到 65535 之间的整数' },
    { case: 'port 0', over: { port: '0' }, expected: '端口应为 1 到 65535 之间的整数' },
    { case: 'port too big', over: { port: '65536' }, expected: '端口应为 1 到 65535 之间的整数' },
    { case: 'port with a fraction', over: { port: '5432.5' }, expected: '端口应为 1 到 65535 之间的整数' },
    { case: 'blank database', over: { database: ' ' }, expected: '请输入数据库名' },
    { case: 'blank user', over: { user: '' }, expected: '请输入用户名' },
  ])('refuses $case', ({ over, expected }) => {
    expect(readServerForm(form(over))).toBe(expected)
  })

  it('trims the names and keeps the password as typed', () => {
    expect(
      readServerForm(form({ host: ' 192.168.1.10 ', port: ' 6543 ', database: ' shop ', sslMode: 'require' })),
    ).toEqual({
      host: '192.168.1.10',
      port: 6543,
      database: 'shop',
      user: 'tallybarn',
      password: ' secret ',
      sslMode: 'require',
    })
  })
})

describe('serverCheckText', () => {
  it.each([
    { hasTallyBarn: true, hasData: true, text: '连接成功（PostgreSQL 15.8）：服务器上已有货栈宝数据' },
    { hasTallyBarn: true, hasData: false, text: '连接成功（PostgreSQL 15.8）：服务器上的货栈宝数据库是空的' },
    {
      hasTallyBarn: false,
      hasData: false,
      text: '连接成功（PostgreSQL 15.8）：服务器上是空数据库，连接时将新建货栈宝数据表',
    },
  ])('tallybarn $hasTallyBarn, data $hasData', ({ hasTallyBarn, hasData, text }) => {
    expect(serverCheckText({ serverVersion: '15.8', hasTallyBarn, hasData })).toBe(text)
  })
})
