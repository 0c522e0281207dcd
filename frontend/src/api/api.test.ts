import { afterEach, describe, expect, it, vi } from 'vitest'
import { isReactive, reactive } from 'vue'
import { api, BACKEND_MISSING, callBackend, onSessionEnded, SESSION_ENDED } from '.'

afterEach(() => {
  delete window.tallybarn
})

describe('callBackend', () => {
  it.each([
    { binding: undefined, case: 'no binding at all' },
    { binding: {}, case: 'a binding without App' },
    { binding: { App: { Login: vi.fn() } }, case: 'an App without the operation' },
  ])('rejects with the not-ready message given $case', async ({ binding }) => {
    window.tallybarn = binding
    await expect(callBackend('GetBootState')).rejects.toThrow(new Error(BACKEND_MISSING))
  })

  it('passes the arguments in order and answers the result unchanged', async () => {
    const result = { id: 1, username: 'admin', role: 'admin' }
    const Login = vi.fn().mockResolvedValue(result)
    window.tallybarn = { App: { Login } }
    await expect(callBackend('Login', 'admin', 'secret1')).resolves.toBe(result)
    expect(Login).toHaveBeenCalledWith('admin', 'secret1')
  })

  it('answers a list marked raw, so no screen wraps its rows in proxies, and other values as they are', async () => {
    const list = [{ id: 1, name: '可乐' }]
    const user = { id: 1, username: 'admin', role: 'admin' }
    window.tallybarn = { App: { ListGoods: () => Promise.resolve(list), Login: () => Promise.resolve(user) } }
    const rows = await callBackend<typeof list>('ListGoods', {})
    expect(rows).toBe(list)
    const held = reactive({ rows, user: await callBackend<typeof user>('Login', 'a', 'b') })
    expect(isReactive(held.rows)).toBe(false)
    expect(isReactive(held.rows[0])).toBe(false)
    expect(isReactive(held.user)).toBe(true)
  })

  it('passes a rejection on with the backend message', async () => {
    window.tallybarn = { App: { Login: () => Promise.reject(new Error('用户名或密码错误')) } }
    const err = await callBackend('Login', 'a', 'b').catch((e: unknown) => e)
    expect(String(err)).toBe('Error: 用户名或密码错误')
  })
})

describe('onSessionEnded', () => {
  it.each([
    { message: SESSION_ENDED, told: 1 },
    { message: '登录已失效，请重新登录', told: 0 },
  ])(
    'is told of a rejection "$message" $told time(s), and the rejection still reaches the caller',
    async ({ message, told }) => {
      const handler = vi.fn()
      const stop = onSessionEnded(handler)
      window.tallybarn = { App: { ListSales: () => Promise.reject(new Error(message)) } }
      await expect(callBackend('ListSales', {})).rejects.toThrow(message)
      expect(handler).toHaveBeenCalledTimes(told)
      stop()
      await callBackend('ListSales', {}).catch(() => {})
      expect(handler).toHaveBeenCalledTimes(told)
    },
  )
})

describe('api', () => {
  // Every operation the backend offers, each reached by exactly one entry.
  const operations = [
    'GetAppInfo',
    'GetBootState',
    'GetSettings',
    'SaveSettings',
    'SavePrinterSettings',
    'PreparePrint',
    'ListLogs',
    'ListLogsPage',
    'LogTypes',
    'CreateAdmin',
    'Login',
    'Logout',
    'CurrentUser',
    'ChangePassword',
    'ListUsers',
    'CreateUser',
    'SetUserStatus',
    'ResetUserPassword',
    'ListGoods',
    'InventoryList',
    'ListGoodsPage',
    'InventoryPage',
    'SearchGoods',
    'SaveGoods',
    'SetGoodsStatus',
    'ListCategories',
    'SaveCategory',
    'DeleteCategory',
    'ListPartners',
    'SavePartner',
    'DeletePartner',
    'CreatePurchase',
    'CreateSale',
    'ListPurchases',
    'ListSales',
    'ListPurchasesPage',
    'ListSalesPage',
    'GetPurchase',
    'GetSale',
    'DeletePurchase',
    'DeleteSale',
    'GetSaleReturnSheet',
    'GetPurchaseReturnSheet',
    'CreateSaleReturn',
    'CreatePurchaseReturn',
    'ListSaleReturnsPage',
    'ListPurchaseReturnsPage',
    'GetSaleReturn',
    'GetPurchaseReturn',
    'DeleteSaleReturn',
    'DeletePurchaseReturn',
    'CountSheetPage',
    'CountBooks',
    'SaveStockCount',
    'ListStockCountsPage',
    'GetStockCount',
    'ExportStockCountCSV',
    'GoodsMovementsPage',
    'ExportGoodsMovementsCSV',
    'ExportGoodsCSV',
    'ExportInventoryCSV',
    'ImportGoodsCSV',
    'ImportProgress',
    'SalesReport',
    'ExportSalesReportCSV',
    'GetToday',
    'BackupDatabase',
    'RestoreDatabase',
    'BackupProgress',
    'GetDatabaseInfo',
    'TestServerConnection',
    'ConnectServer',
    'MigrateToServer',
    'UseLocalDatabase',
    'ConnectedCounters',
    'AutoBackupStatus',
    'ListPartnersPage',
    'GetPartnerBalance',
    'OpenDocuments',
    'CreateReceipt',
    'CreatePayment',
    'ListReceiptsPage',
    'ListPaymentsPage',
    'GetReceipt',
    'GetPayment',
    'DeleteReceipt',
    'DeletePayment',
    'CreateOpeningBalance',
    'DeleteOpeningBalance',
    'GetStatement',
    'ExportStatementCSV',
    'SaveStatementPDF',
    'AgeingPage',
  ]

  it('has one entry per backend operation, each passing its arguments on in order', async () => {
    const calls: [string, unknown[]][] = []
    window.tallybarn = {
      App: Object.fromEntries(
        operations.map((op) => [op, (...args: unknown[]) => (calls.push([op, args]), Promise.resolve(op))]),
      ),
    }
    const entries = Object.entries(api) as [string, (...args: unknown[]) => Promise<unknown>][]
    for (const [, entry] of entries) await entry('a', 'b', 'c', 'd', 'e', 'f')
    expect(calls.map(([op]) => op).sort()).toEqual([...operations].sort())
    for (const [op, args] of calls) expect(args, op).toEqual(['a', 'b', 'c', 'd', 'e', 'f'].slice(0, args.length))
  })

  it.each([
    { entry: 'createUser', args: ['clerk', 'secret1', 'user'], op: 'CreateUser' },
    { entry: 'saveCategory', args: [3, '饮料', 0], op: 'SaveCategory' },
    { entry: 'deletePartner', args: ['customer', 7], op: 'DeletePartner' },
    { entry: 'inventoryList', args: [{ keyword: 'sp', categoryId: 2, onlyWarn: true }], op: 'InventoryList' },
    { entry: 'logout', args: [], op: 'Logout' },
  ])('$entry calls $op with its arguments', async ({ entry, args, op }) => {
    const fn = vi.fn().mockResolvedValue(null)
    window.tallybarn = { App: { [op]: fn } }
    await (api as Record<string, (...a: unknown[]) => Promise<unknown>>)[entry](...args)
    expect(fn).toHaveBeenCalledWith(...args)
  })
})
