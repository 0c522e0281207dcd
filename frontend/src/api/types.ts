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

// A roll or label print, told to the shell just before it prints (PreparePrint).
export interface PrintJob {
  kind: 'receipt' | 'label'
  widthMm: number
  heightMm: number
  toFile: boolean
  fileName: string
}

export interface PrintPlan {
  how: 'dialog' | 'direct' | 'file' | 'cancelled'
  path: string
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
  // 信用额度 of a customer, 0 for none (suppliers: always 0).
  creditLimit?: number
  // What the partner owes the shop (customer) or the shop owes the partner (supplier), from the
  // documents; negative is the partner's credit. Answered only, never saved.
  balance?: number
}

// The customers' or suppliers' screen: 有欠款 and the balance order.
export interface PartnerQuery {
  keyword: string
  owing: boolean
  sort: '' | 'balanceDesc' | 'balanceAsc'
}

// 现金, 微信, 支付宝, 银行转账 or 其他; '' is 现金.
export const PAY_METHODS = ['现金', '微信', '支付宝', '银行转账', '其他'] as const
export type PayMethod = (typeof PAY_METHODS)[number]

// The error text of a sale that would take its customer past the credit limit begins with this;
// the same input sent again with creditConfirmed saves it.
export const CREDIT_LIMIT_PREFIX = '超出信用额度：'

// A document that paid (or was paid by) another one, with the amount applied between them.
export interface Settlement {
  docKind: 'sale' | 'purchase' | 'opening' | 'receipt' | 'payment' | 'saleReturn' | 'purchaseReturn'
  docId: number
  docNo: string
  docTime: string
  amount: number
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
  // 本单收款 / 本单付款 and its method; paid since by other documents; still owed (未收 / 未付).
  paidMoney: number
  payMethod: string
  settledMoney: number
  owedMoney: number
  // Details only: what paid the order after it was saved, oldest first.
  settlements: Settlement[] | null
}

export interface OrderInput {
  partnerId: number
  remark: string
  items: Pick<OrderItem, 'goodsId' | 'num' | 'price'>[]
  // null or left out: the whole total.
  paidMoney?: number | null
  payMethod?: string
  // Sent true once the user confirmed the credit-limit warning.
  creditConfirmed?: boolean
}

export interface OrderQuery {
  keyword: string
  partnerId: number
  startDate: string
  endDate: string
  // Only the orders with something still owed (有欠款).
  owing?: boolean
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
  // What the net figures above leave out: the returns of the period, by the return's date.
  salesGross: number
  salesReturns: number
  salesReturnCount: number
  purchaseGross: number
  purchaseReturns: number
  purchaseReturnCount: number
  // The period's stock counts at cost, apart from the profit: gain, loss (positive) and net.
  countGain: number
  countLoss: number
  countNet: number
  countCount: number
  // 应收账款 and 应付账款 now, and the period's money in and out (收款 / 付款).
  receivable: number
  payable: number
  moneyIn: number
  moneyOut: number
  receiptTotal: number
  receiptCount: number
  paymentTotal: number
  paymentCount: number
}

// Returns: a sale's goods coming back (销售退货) or a purchase's going back (采购退货).
export type ReturnKind = 'saleReturn' | 'purchaseReturn'

// One line of the original order as the return form needs it: sold (or bought), returned so far,
// still returnable, and the goods' stock now (a purchase return cannot take more than that).
export interface ReturnLine {
  lineId: number
  goodsId: number
  goodsCode: string
  goodsName: string
  spec: string
  unit: string
  num: number
  price: number
  returned: number
  returnable: number
  stockNum: number
}

export interface ReturnSheet {
  orderId: number
  orderNo: string
  partnerId: number
  partnerName: string
  lines: ReturnLine[]
}

export interface ReturnInput {
  orderId: number
  remark: string
  items: { lineId: number; num: number; price: number }[]
  // 本单退款; null or left out: the whole return total.
  refundMoney?: number | null
  refundMethod?: string
}

export interface ReturnItem {
  lineId: number
  goodsId: number
  goodsCode: string
  goodsName: string
  spec: string
  unit: string
  num: number
  price: number
  subtotal: number
}

export interface ReturnOrder {
  id: number
  returnNo: string
  orderId: number
  orderNo: string
  partnerId: number
  partnerName: string
  totalMoney: number
  remark: string
  createUser: string
  createTime: string
  itemCount: number
  items: ReturnItem[] | null
  refundMoney: number
  refundMethod: string
  // What the return took off the partner's balance: totalMoney - refundMoney.
  creditMoney: number
}

export interface ReturnQuery {
  keyword: string
  partnerId: number
  startDate: string
  endDate: string
  orderId: number
}

// Stock counts (库存盘点). A sheet covers all goods, one category, or goods picked by code.
export interface CountScope {
  mode: 'all' | 'category' | 'goods'
  categoryId: number
  goodsIds: number[]
}

export interface CountSheetRow {
  goodsId: number
  goodsCode: string
  name: string
  spec: string
  unit: string
  categoryName: string
  costPrice: number
  bookNum: number
  status: number
}

export interface CountInput {
  remark: string
  scope: string
  items: { goodsId: number; bookNum: number; countedNum: number }[]
}

export interface CountBook {
  goodsId: number
  name: string
  bookNum: number
}

export interface CountItem {
  goodsId: number
  goodsCode: string
  name: string
  spec: string
  unit: string
  bookNum: number
  countedNum: number
  diffNum: number
  costPrice: number
  diffMoney: number
}

export interface StockCount {
  id: number
  countNo: string
  scope: string
  itemCount: number
  gainNum: number
  lossNum: number
  gainMoney: number
  lossMoney: number
  remark: string
  createUser: string
  createTime: string
  items: CountItem[] | null
}

export interface CountQuery {
  keyword: string
  startDate: string
  endDate: string
}

// One goods' movements (商品流水), oldest first, each with the stock after it.
export interface Movement {
  id: number
  time: string
  kind: string
  docKind: 'purchase' | 'sale' | 'saleReturn' | 'purchaseReturn' | 'count'
  docId: number
  docNo: string
  partnerName: string
  inNum: number
  outNum: number
  balance: number
}

export interface MovementPage extends Page<Movement> {
  goodsId: number
  goodsCode: string
  name: string
  unit: string
  stockNum: number
  openingStock: number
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

// ---- Money owed (往来账)

// A receipt (收款单, SK…) from a customer or a payment (付款单, FK…) to a supplier.
export interface MoneyInput {
  partnerId: number
  amount: number
  method: string
  // '' is today.
  date: string
  remark: string
  // The ticked documents, paid oldest first; [] pays the oldest open documents and keeps what
  // is left over as the partner's credit.
  applyTo: { docKind: 'sale' | 'purchase' | 'opening'; docId: number }[]
}

export interface MoneyDoc {
  id: number
  docNo: string
  kind: 'receipt' | 'payment'
  partnerId: number
  partnerName: string
  amount: number
  method: string
  docDate: string
  remark: string
  createUser: string
  createTime: string
  appliedMoney: number
  creditMoney: number
  // Details only: the documents it paid.
  settlements: Settlement[] | null
}

export interface MoneyQuery {
  keyword: string
  partnerId: number
  method: string
  startDate: string
  endDate: string
}

// 期初欠款: what a partner owed when the shop started keeping its books here.
export interface OpeningInput {
  partnerId: number
  amount: number
  date: string
  remark: string
}

export interface OpeningBalance {
  id: number
  docNo: string
  kind: PartnerKind
  partnerId: number
  partnerName: string
  amount: number
  docDate: string
  remark: string
  createUser: string
  createTime: string
  owedMoney: number
}

export interface PartnerBalance {
  partnerId: number
  name: string
  balance: number
  creditLimit: number
  owedDocs: number
  opening: OpeningBalance | null
}

// A document a receipt or payment can be ticked against, oldest first.
export interface OpenDoc {
  docKind: 'sale' | 'purchase' | 'opening'
  docId: number
  docNo: string
  docTime: string
  totalMoney: number
  paidMoney: number
  owedMoney: number
}

export type StatementDocKind = 'opening' | 'sale' | 'purchase' | 'saleReturn' | 'purchaseReturn' | 'receipt' | 'payment'

// One row of a statement: what the document added, what it paid, and the balance after it.
export interface StatementRow {
  time: string
  docKind: StatementDocKind
  docId: number
  docNo: string
  label: string
  charge: number
  paid: number
  balance: number
  remark: string
}

export interface Statement extends Page<StatementRow> {
  partnerId: number
  partnerName: string
  kind: PartnerKind
  startDate: string
  endDate: string
  openingBalance: number
  closingBalance: number
  chargeTotal: number
  paidTotal: number
}

// 账龄: each partner's balance by the age of its open parts; the buckets sum to the balance.
export interface AgeingRow {
  partnerId: number
  name: string
  balance: number
  d0to30: number
  d31to60: number
  d61to90: number
  over90: number
}

export interface Ageing extends Page<AgeingRow> {
  asOf: string
  sum: AgeingRow
}
