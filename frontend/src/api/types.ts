// The records the backend exchanges with the pages, keyed as their JSON is.

export type Role = 'admin' | 'user'

export interface SessionUser {
  id: number
  username: string
  role: Role
}

export interface BootState {
  hasUser: boolean
  user: SessionUser | null
  settings: Record<string, string>
  appName: string
  version: string
  // Which database this counter works on; label names the server, '' for the local file.
  database?: { engine: DatabaseEngine; label: string }
}

export interface Settings {
  warehouseName: string
  printTitle: string
  developer?: string
  phone?: string
}

export interface LogRow {
  id: number
  operator: string
  opType: string
  target: string
  detail: string
  result: string
  createTime: string
}

export interface LogQuery {
  opType: string
  keyword: string
}

export interface User {
  id: number
  username: string
  role: Role
  status: number
  createTime: string
}

export interface Goods {
  id: number
  goodsCode: string
  name: string
  spec: string
  unit: string
  costPrice: number
  salePrice: number
  stockNum: number
  warnStock: number
  categoryId: number
  categoryName: string
  status: number
  remark: string
}

export interface GoodsQuery {
  keyword: string
  categoryId: number
  onlyWarn: boolean
}

export interface InventoryRow extends Goods {
  costTotal: number
  saleTotal: number
}

// One page of a listing: its rows and the number of rows that match the filter in all.
export interface Page<T> {
  rows: T[]
  total: number
}

export interface Category {
  id: number
  name: string
  sort: number
}

export type PartnerKind = 'supplier' | 'customer'

export interface Partner {
  id: number
  name: string
  contact: string
  phone: string
  address: string
  remark: string
}

export interface OrderItem {
  goodsId: number
  goodsCode?: string
  goodsName?: string
  spec?: string
  unit?: string
  num: number
  price: number
  subtotal?: number
}

export interface Order {
  id: number
  orderNo: string
  partnerId: number
  partnerName: string
  totalMoney: number
  remark: string
  createUser: string
  createTime: string
  itemCount: number
  items: OrderItem[] | null
}

export interface OrderInput {
  partnerId: number
  remark: string
  items: Pick<OrderItem, 'goodsId' | 'num' | 'price'>[]
}

export interface OrderQuery {
  keyword: string
  partnerId: number
  startDate: string
  endDate: string
}

export interface ImportResult {
  total: number
  success: number
  failed: number
  errors: string[]
}

export interface ImportProgress {
  running: boolean
  done: number
  total: number
}

// What a running backup or restore is doing: '' while its file dialog is open (or nothing
// runs), then 'copy' with the bytes copied so far, and for a restore 'check' and 'replace'.
export interface BackupProgress {
  phase: '' | 'copy' | 'check' | 'replace'
  done: number
  total: number
}

export interface AutoBackupStatus {
  folder: string
  count: number
  latest: string
  lastError: string
}

// The business report of a period (SalesReport): money rounded to cents, the cost of sales and
// the profits estimated at today's cost prices.
export interface ReportDay {
  date: string
  sales: number
  purchases: number
}

export interface ReportGoods {
  goodsId: number
  goodsCode: string
  name: string
  unit: string
  num: number
  amount: number
  profit: number
}

export interface ReportCustomer {
  customerId: number
  name: string
  count: number
  amount: number
}

export interface IdleGoods {
  goodsId: number
  goodsCode: string
  name: string
  stockNum: number
  costTotal: number
}

export interface SalesReport {
  salesTotal: number
  salesCount: number
  purchaseTotal: number
  purchaseCount: number
  costOfSales: number
  grossProfit: number
  days: ReportDay[]
  topGoods: ReportGoods[]
  topCustomers: ReportCustomer[]
  idleGoods: IdleGoods[]
  idleCount: number
}

export type DatabaseEngine = 'sqlite' | 'postgres'

// libpq's sslmode values the forms offer.
export type SslMode = 'disable' | 'prefer' | 'require' | 'verify-ca' | 'verify-full'

// A shop server as the forms enter it; the password is sent once and never answered back.
export interface ServerConfig {
  host: string
  port: number
  database: string
  user: string
  password: string
  sslMode: SslMode
}

export interface DatabaseInfo {
  engine: DatabaseEngine
  label: string
  path: string
  host: string
  port: number
  database: string
  user: string
  sslMode: string
  // Chosen by TALLYBARN_DATABASE, which no screen can change.
  fromEnvironment: boolean
}

// What a test connection found on the server.
export interface ServerCheck {
  serverVersion: string
  hasTallyBarn: boolean
  hasData: boolean
}

// Another counter connected to the same server database right now.
export interface ConnectedCounter {
  host: string
  user: string
  since: string
}
