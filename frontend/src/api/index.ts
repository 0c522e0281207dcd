// The one way the pages reach the backend: callBackend over the shell's binding, and one thin
// entry per backend operation.
import { markRaw } from 'vue'
import type {
  Ageing,
  AutoBackupStatus,
  BackupProgress,
  BootState,
  Category,
  ConnectedCounter,
  CountBook,
  CountInput,
  CountQuery,
  CountScope,
  CountSheetRow,
  DatabaseInfo,
  Goods,
  GoodsQuery,
  ImportProgress,
  ImportResult,
  InventoryRow,
  LogQuery,
  LogRow,
  MoneyDoc,
  MoneyInput,
  MoneyQuery,
  MovementPage,
  OpenDoc,
  OpeningBalance,
  OpeningInput,
  Order,
  OrderInput,
  OrderQuery,
  Page,
  Partner,
  PartnerBalance,
  PrintJob,
  PrintPlan,
  PartnerKind,
  PartnerQuery,
  ReturnInput,
  ReturnOrder,
  ReturnQuery,
  ReturnSheet,
  Role,
  SalesReport,
  ServerCheck,
  ServerConfig,
  SessionUser,
  Settings,
  Statement,
  StockCount,
  User,
} from './types'

export const BACKEND_MISSING = '后端服务未就绪，请通过桌面程序运行'

type Binding = Record<string, ((...args: unknown[]) => Promise<unknown>) | undefined>

declare global {
  interface Window {
    tallybarn?: { App?: Binding }
  }
}

// An answered list is marked raw, so Vue never wraps its rows in proxies whatever holds it: a
// listing of 20 000 goods costs what its JSON does. A screen shows a change by replacing the list.
function keepRaw<T>(value: T): T {
  return Array.isArray(value) ? markRaw(value) : value
}

// On a shop server, another counter's restore ends this counter's session at its next call.
export const SESSION_ENDED = '数据库已由其他电脑恢复，请重新登录'
const sessionEndedHandlers = new Set<() => void>()

export function onSessionEnded(handler: () => void): () => void {
  sessionEndedHandlers.add(handler)
  return () => sessionEndedHandlers.delete(handler)
}

export function callBackend<T>(name: string, ...args: unknown[]): Promise<T> {
  const op = window.tallybarn?.App?.[name]
  if (typeof op !== 'function') return Promise.reject(new Error(BACKEND_MISSING))
  return (op(...args) as Promise<T>).then(keepRaw, (err: unknown) => {
    if (err instanceof Error && err.message === SESSION_ENDED) sessionEndedHandlers.forEach((h) => h())
    throw err
  })
}

export const api = {
  getBootState: () => callBackend<BootState>('GetBootState'),
  getAppInfo: () => callBackend<Record<string, string>>('GetAppInfo'),
  createAdmin: (username: string, password: string) => callBackend<null>('CreateAdmin', username, password),
  login: (username: string, password: string) => callBackend<SessionUser>('Login', username, password),
  logout: () => callBackend<null>('Logout'),
  currentUser: () => callBackend<SessionUser | null>('CurrentUser'),
  listUsers: (keyword: string) => callBackend<User[]>('ListUsers', keyword),
  createUser: (username: string, password: string, role: Role) =>
    callBackend<null>('CreateUser', username, password, role),
  setUserStatus: (id: number, status: number) => callBackend<null>('SetUserStatus', id, status),
  resetUserPassword: (id: number, password: string) => callBackend<null>('ResetUserPassword', id, password),
  changePassword: (oldPassword: string, newPassword: string) =>
    callBackend<null>('ChangePassword', oldPassword, newPassword),
  listCategories: () => callBackend<Category[]>('ListCategories'),
  saveCategory: (id: number, name: string, sort: number) => callBackend<number>('SaveCategory', id, name, sort),
  deleteCategory: (id: number) => callBackend<null>('DeleteCategory', id),
  listGoods: (query: GoodsQuery) => callBackend<Goods[]>('ListGoods', query),
  inventoryList: (query: GoodsQuery) => callBackend<InventoryRow[]>('InventoryList', query),
  listGoodsPage: (query: GoodsQuery, page: number, pageSize: number) =>
    callBackend<Page<Goods>>('ListGoodsPage', query, page, pageSize),
  inventoryPage: (query: GoodsQuery, page: number, pageSize: number) =>
    callBackend<Page<InventoryRow>>('InventoryPage', query, page, pageSize),
  searchGoods: (keyword: string, limit: number) => callBackend<Goods[]>('SearchGoods', keyword, limit),
  saveGoods: (goods: Goods) => callBackend<Goods>('SaveGoods', goods),
  setGoodsStatus: (id: number, status: number) => callBackend<null>('SetGoodsStatus', id, status),
  exportGoodsCSV: () => callBackend<string>('ExportGoodsCSV'),
  importGoodsCSV: () => callBackend<ImportResult>('ImportGoodsCSV'),
  importProgress: () => callBackend<ImportProgress>('ImportProgress'),
  exportInventoryCSV: () => callBackend<string>('ExportInventoryCSV'),
  listPartners: (kind: PartnerKind, keyword: string) => callBackend<Partner[]>('ListPartners', kind, keyword),
  savePartner: (kind: PartnerKind, partner: Partner) => callBackend<Partner>('SavePartner', kind, partner),
  deletePartner: (kind: PartnerKind, id: number) => callBackend<null>('DeletePartner', kind, id),
  listPartnersPage: (kind: PartnerKind, query: PartnerQuery, page: number, pageSize: number) =>
    callBackend<Page<Partner>>('ListPartnersPage', kind, query, page, pageSize),
  getPartnerBalance: (kind: PartnerKind, partnerId: number) =>
    callBackend<PartnerBalance>('GetPartnerBalance', kind, partnerId),
  openDocuments: (kind: PartnerKind, partnerId: number) => callBackend<OpenDoc[]>('OpenDocuments', kind, partnerId),
  createReceipt: (input: MoneyInput) => callBackend<MoneyDoc>('CreateReceipt', input),
  createPayment: (input: MoneyInput) => callBackend<MoneyDoc>('CreatePayment', input),
  listReceiptsPage: (query: MoneyQuery, page: number, pageSize: number) =>
    callBackend<Page<MoneyDoc>>('ListReceiptsPage', query, page, pageSize),
  listPaymentsPage: (query: MoneyQuery, page: number, pageSize: number) =>
    callBackend<Page<MoneyDoc>>('ListPaymentsPage', query, page, pageSize),
  getReceipt: (id: number) => callBackend<MoneyDoc>('GetReceipt', id),
  getPayment: (id: number) => callBackend<MoneyDoc>('GetPayment', id),
  deleteReceipt: (id: number) => callBackend<null>('DeleteReceipt', id),
  deletePayment: (id: number) => callBackend<null>('DeletePayment', id),
  createOpeningBalance: (kind: PartnerKind, input: OpeningInput) =>
    callBackend<OpeningBalance>('CreateOpeningBalance', kind, input),
  deleteOpeningBalance: (id: number) => callBackend<null>('DeleteOpeningBalance', id),
  getStatement: (
    kind: PartnerKind,
    partnerId: number,
    startDate: string,
    endDate: string,
    page: number,
    pageSize: number,
  ) => callBackend<Statement>('GetStatement', kind, partnerId, startDate, endDate, page, pageSize),
  exportStatementCSV: (kind: PartnerKind, partnerId: number, startDate: string, endDate: string) =>
    callBackend<string>('ExportStatementCSV', kind, partnerId, startDate, endDate),
  saveStatementPDF: (kind: PartnerKind, partnerId: number, startDate: string, endDate: string, pdfBase64: string) =>
    callBackend<string>('SaveStatementPDF', kind, partnerId, startDate, endDate, pdfBase64),
  ageingPage: (kind: PartnerKind, asOfDate: string, page: number, pageSize: number) =>
    callBackend<Ageing>('AgeingPage', kind, asOfDate, page, pageSize),
  listPurchases: (query: OrderQuery) => callBackend<Order[]>('ListPurchases', query),
  createPurchase: (input: OrderInput) => callBackend<Order>('CreatePurchase', input),
  getPurchase: (id: number) => callBackend<Order>('GetPurchase', id),
  deletePurchase: (id: number) => callBackend<null>('DeletePurchase', id),
  listSales: (query: OrderQuery) => callBackend<Order[]>('ListSales', query),
  listPurchasesPage: (query: OrderQuery, page: number, pageSize: number) =>
    callBackend<Page<Order>>('ListPurchasesPage', query, page, pageSize),
  listSalesPage: (query: OrderQuery, page: number, pageSize: number) =>
    callBackend<Page<Order>>('ListSalesPage', query, page, pageSize),
  createSale: (input: OrderInput) => callBackend<Order>('CreateSale', input),
  getSale: (id: number) => callBackend<Order>('GetSale', id),
  deleteSale: (id: number) => callBackend<null>('DeleteSale', id),
  getSaleReturnSheet: (saleId: number) => callBackend<ReturnSheet>('GetSaleReturnSheet', saleId),
  getPurchaseReturnSheet: (purchaseId: number) => callBackend<ReturnSheet>('GetPurchaseReturnSheet', purchaseId),
  createSaleReturn: (input: ReturnInput) => callBackend<ReturnOrder>('CreateSaleReturn', input),
  createPurchaseReturn: (input: ReturnInput) => callBackend<ReturnOrder>('CreatePurchaseReturn', input),
  listSaleReturnsPage: (query: ReturnQuery, page: number, pageSize: number) =>
    callBackend<Page<ReturnOrder>>('ListSaleReturnsPage', query, page, pageSize),
  listPurchaseReturnsPage: (query: ReturnQuery, page: number, pageSize: number) =>
    callBackend<Page<ReturnOrder>>('ListPurchaseReturnsPage', query, page, pageSize),
  getSaleReturn: (id: number) => callBackend<ReturnOrder>('GetSaleReturn', id),
  getPurchaseReturn: (id: number) => callBackend<ReturnOrder>('GetPurchaseReturn', id),
  deleteSaleReturn: (id: number) => callBackend<null>('DeleteSaleReturn', id),
  deletePurchaseReturn: (id: number) => callBackend<null>('DeletePurchaseReturn', id),
  countSheetPage: (scope: CountScope, page: number, pageSize: number) =>
    callBackend<Page<CountSheetRow>>('CountSheetPage', scope, page, pageSize),
  countBooks: (goodsIds: number[]) => callBackend<CountBook[]>('CountBooks', goodsIds),
  saveStockCount: (input: CountInput) => callBackend<StockCount>('SaveStockCount', input),
  listStockCountsPage: (query: CountQuery, page: number, pageSize: number) =>
    callBackend<Page<StockCount>>('ListStockCountsPage', query, page, pageSize),
  getStockCount: (id: number) => callBackend<StockCount>('GetStockCount', id),
  exportStockCountCSV: (id: number) => callBackend<string>('ExportStockCountCSV', id),
  goodsMovementsPage: (goodsId: number, page: number, pageSize: number) =>
    callBackend<MovementPage>('GoodsMovementsPage', goodsId, page, pageSize),
  exportGoodsMovementsCSV: (goodsId: number) => callBackend<string>('ExportGoodsMovementsCSV', goodsId),
  listLogs: (query: LogQuery) => callBackend<LogRow[]>('ListLogs', query),
  listLogsPage: (query: LogQuery, page: number, pageSize: number) =>
    callBackend<Page<LogRow>>('ListLogsPage', query, page, pageSize),
  logTypes: () => callBackend<string[]>('LogTypes'),
  getSettings: () => callBackend<Record<string, string>>('GetSettings'),
  saveSettings: (settings: Settings) => callBackend<null>('SaveSettings', settings),
  savePrinterSettings: (settings: Record<string, string>) => callBackend<null>('SavePrinterSettings', settings),
  preparePrint: (job: PrintJob) => callBackend<PrintPlan>('PreparePrint', job),
  salesReport: (startDate: string, endDate: string) => callBackend<SalesReport>('SalesReport', startDate, endDate),
  exportSalesReportCSV: (startDate: string, endDate: string) =>
    callBackend<string>('ExportSalesReportCSV', startDate, endDate),
  getToday: () => callBackend<string>('GetToday'),
  backupDatabase: () => callBackend<string>('BackupDatabase'),
  restoreDatabase: () => callBackend<string>('RestoreDatabase'),
  backupProgress: () => callBackend<BackupProgress>('BackupProgress'),
  autoBackupStatus: () => callBackend<AutoBackupStatus>('AutoBackupStatus'),
  getDatabaseInfo: () => callBackend<DatabaseInfo>('GetDatabaseInfo'),
  testServerConnection: (config: ServerConfig) => callBackend<ServerCheck>('TestServerConnection', config),
  connectServer: (config: ServerConfig) => callBackend<null>('ConnectServer', config),
  migrateToServer: (config: ServerConfig) => callBackend<null>('MigrateToServer', config),
  useLocalDatabase: () => callBackend<null>('UseLocalDatabase'),
  connectedCounters: () => callBackend<ConnectedCounter[]>('ConnectedCounters'),
}
