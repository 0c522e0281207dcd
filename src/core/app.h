// The service object: every operation the pages can call, the session, the lock `mu`, the
// database handle and the storage folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/error.h"
#include "records.h"
#include "storage/auto_backup.h"
#include "storage/backup_progress.h"
#include "storage/db.h"

namespace tallybarn {

struct BusinessReport;  // report.h
struct OwedSide;        // payments.h

// What a counter on a server reads at its next call once another counter restored a backup.
inline constexpr const char* kSessionEndedByRestore = "数据库已由其他电脑恢复，请重新登录";

// The database this counter uses. On a server, `config` holds no password.
struct DatabaseChoice {
  bool server = false;
  bool fromEnvironment = false;  // TALLYBARN_DATABASE, which no screen changes
  ServerConfig config;
};

// The rows to skip for the 1-based `page` of `pageSize` rows. Throws AppError with "页码必须大于
// 0" or "每页条数应在 1 到 1000 之间"; a page too far out for a 64-bit offset is beyond every list.
int64_t pageOffset(int64_t page, int64_t pageSize);

// `params` and then the page's row count and offset, the values of "LIMIT ? OFFSET ?".
SqlParams pagedParams(SqlParams params, int64_t pageSize, int64_t offset);
// Counts a listing's rows into `total` with `countSql` (a SELECT COUNT(*) over its filter);
// false when the page from `offset` lies past them and needs no reading.
bool countPage(Conn& conn, const std::string& countSql, const SqlParams& params, int64_t offset,
               int64_t& total);

// The storage folder: the user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config),
// else $APPDATA, joined with "tallybarn"; the relative "tallybarn" when all are empty.
std::string storagePath();

// Thread-safe: operations may be called from any thread at once. Calls made before startup()
// has finished wait for it.
class App {
 public:
  explicit App(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up hook: storage folder, openDB, cleanOldLogs, ensureDefaultSettings, then the
  // automatic backup on a worker of its own (see startAutoBackup). `dialogs`
  // is the shell's file dialogs (the context the CSV and backup operations need). Throws the
  // folder or openDB error; the caller ends the process with its message.
  void startup(std::shared_ptr<FileDialogs> dialogs);
  // Blocks until startup() has finished (successfully or not).
  void awaitStartup() const;

  const std::string& storageDir() const { return storageDir_; }
  const std::string& dbPath() const { return dbPath_; }
  // The clock's time; on a server, unless the clock is fixed by hand, the server's.
  LocalTime now() const;
  std::string nowStr() const;
  std::string todayStr() const;

  // ---- Boot state, application information, settings
  StringMap GetAppInfo();
  BootState GetBootState();
  StringMap GetSettings();
  void SaveSettings(const Settings& s);

  // ---- Counter printer and labels (printing.cpp)
  // The receipt's and the labels' settings: only the keys of that card, each checked.
  void SavePrinterSettings(const StringMap& s);
  // Tells the shell how the page's next print is to go: the job's page size, straight to the
  // printer when the shop chose so (receipts), or into a PDF file picked in a save dialog
  // (only where the shell prints to files; elsewhere the answer is "dialog").
  PrintPlan PreparePrint(const PrintJob& job);

  // What the shell needs of the job PreparePrint stored. Any thread.
  struct PendingPrint {
    std::string kind;
    double widthMm = 0, heightMm = 0;
    bool direct = false;
    std::string path;  // non-empty: into this PDF file
  };
  // The job prepared within the last few seconds, once; nullopt for a print nobody prepared
  // (an A4 document).
  std::optional<PendingPrint> takePrintJob();
  // Set by a shell that can print into a file without a dialog (the GTK window).
  void setPrintsToFile(bool yes) { printsToFile_ = yes; }

  // ---- Operation log
  std::vector<LogRow> ListLogs(const LogQuery& q);
  // One page of ListLogs without its cap: same rule, clean-up, filter and order.
  Page<LogRow> ListLogsPage(const LogQuery& q, int64_t page, int64_t pageSize);
  std::vector<std::string> LogTypes();

  // ---- Set-up, login, password
  void CreateAdmin(const std::string& username, const std::string& password);
  std::shared_ptr<const SessionUser> Login(const std::string& username,
                                           const std::string& password);
  void Logout();
  std::shared_ptr<const SessionUser> CurrentUser();
  void ChangePassword(const std::string& oldPassword, const std::string& newPassword);

  // ---- Account administration
  std::vector<User> ListUsers(const std::string& keyword);
  void CreateUser(const std::string& username, const std::string& password,
                  const std::string& role);
  void SetUserStatus(int64_t id, int64_t status);
  void ResetUserPassword(int64_t id, const std::string& newPassword);

  // ---- Goods and categories
  std::vector<Goods> ListGoods(const GoodsQuery& q);
  std::vector<InventoryRow> InventoryList(const GoodsQuery& q);
  // One page of ListGoods / InventoryList: same filter and order, no session check.
  Page<Goods> ListGoodsPage(const GoodsQuery& q, int64_t page, int64_t pageSize);
  Page<InventoryRow> InventoryPage(const GoodsQuery& q, int64_t page, int64_t pageSize);
  // The goods picker's options: at most `limit` (1 to 200) goods whose code or name contains the
  // trimmed keyword (LIKE, as every keyword search), enabled and disabled alike; the goods of
  // that exact code first, then codes that begin with it, then the rest, each group by code.
  // An empty keyword answers the first goods by code. No session check.
  std::vector<Goods> SearchGoods(const std::string& keyword, int64_t limit);
  Goods SaveGoods(const Goods& g);
  void SetGoodsStatus(int64_t id, int64_t status);
  std::vector<Category> ListCategories();
  int64_t SaveCategory(int64_t id, const std::string& name, int64_t sort);
  void DeleteCategory(int64_t id);

  // ---- Suppliers and customers
  std::vector<Partner> ListPartners(const std::string& kind, const std::string& keyword);
  Partner SavePartner(const std::string& kind, const Partner& p);
  void DeletePartner(const std::string& kind, int64_t id);

  // ---- Orders
  Order CreatePurchase(const OrderInput& in);
  Order CreateSale(const OrderInput& in);
  std::vector<Order> ListPurchases(const OrderQuery& q);
  std::vector<Order> ListSales(const OrderQuery& q);
  // One page of ListPurchases / ListSales without their cap: same filter and order, open.
  Page<Order> ListPurchasesPage(const OrderQuery& q, int64_t page, int64_t pageSize);
  Page<Order> ListSalesPage(const OrderQuery& q, int64_t page, int64_t pageSize);
  Order GetPurchase(int64_t id);
  Order GetSale(int64_t id);
  void DeletePurchase(int64_t id);
  void DeleteSale(int64_t id);

  // ---- Returns (returns.h): sale returns put goods back into stock, purchase returns take
  // them out. Session rule for all but the deletions (administrator rule).
  // Each line of the order with what it sold (bought), has returned and may still return.
  ReturnSheet GetSaleReturnSheet(int64_t saleId);
  ReturnSheet GetPurchaseReturnSheet(int64_t purchaseId);
  ReturnOrder CreateSaleReturn(const ReturnInput& in);
  ReturnOrder CreatePurchaseReturn(const ReturnInput& in);
  Page<ReturnOrder> ListSaleReturnsPage(const ReturnQuery& q, int64_t page, int64_t pageSize);
  Page<ReturnOrder> ListPurchaseReturnsPage(const ReturnQuery& q, int64_t page, int64_t pageSize);
  ReturnOrder GetSaleReturn(int64_t id);
  ReturnOrder GetPurchaseReturn(int64_t id);
  void DeleteSaleReturn(int64_t id);
  void DeletePurchaseReturn(int64_t id);

  // ---- Money owed (payments.cpp, statement.cpp). `kind` is "customer" or "supplier". Session
  // rule, but for deletes and opening balances (administrator rule) and ageing (the report's).
  // One page of the partners with their balances; filter 有欠款 and the order by balance.
  Page<Partner> ListPartnersPage(const std::string& kind, const PartnerQuery& q, int64_t page,
                                 int64_t pageSize);
  PartnerBalance GetPartnerBalance(const std::string& kind, int64_t partnerId);
  // The partner's documents with something still owed, oldest first.
  std::vector<OpenDoc> OpenDocuments(const std::string& kind, int64_t partnerId);
  // A receipt from a customer (a payment to a supplier), applied to the ticked documents or to
  // the oldest open ones; what is left over is the partner's credit, applied to its next
  // documents as they come.
  MoneyDoc CreateReceipt(const MoneyInput& in);
  MoneyDoc CreatePayment(const MoneyInput& in);
  Page<MoneyDoc> ListReceiptsPage(const MoneyQuery& q, int64_t page, int64_t pageSize);
  Page<MoneyDoc> ListPaymentsPage(const MoneyQuery& q, int64_t page, int64_t pageSize);
  MoneyDoc GetReceipt(int64_t id);
  MoneyDoc GetPayment(int64_t id);
  // What it paid becomes open again.
  void DeleteReceipt(int64_t id);
  void DeletePayment(int64_t id);
  // One per partner.
  OpeningBalance CreateOpeningBalance(const std::string& kind, const OpeningInput& in);
  void DeleteOpeningBalance(int64_t id);
  // The partner's documents of a period in time order with the running balance; dates may be
  // empty (no bound).
  Statement GetStatement(const std::string& kind, int64_t partnerId, const std::string& startDate,
                         const std::string& endDate, int64_t page, int64_t pageSize);
  std::string ExportStatementCSV(const std::string& kind, int64_t partnerId,
                                 const std::string& startDate, const std::string& endDate);
  // The statement the page drew as a PDF (`pdfBase64`, standard base64 of a file beginning
  // "%PDF-") written where the save dialog says; the path written, "" when cancelled. Throws
  // AppError with "PDF 文件内容不正确" before any dialog when the bytes are no PDF, and
  // GetStatement's refusals for the partner and the period. Session rule.
  std::string SaveStatementPDF(const std::string& kind, int64_t partnerId,
                               const std::string& startDate, const std::string& endDate,
                               const std::string& pdfBase64);
  // Each partner's balance by the age of its open parts at asOfDate ("" is today).
  Ageing AgeingPage(const std::string& kind, const std::string& asOfDate, int64_t page,
                    int64_t pageSize);

  // ---- Stock counts (stock_count.cpp), administrator rule.
  // One page of the goods a count covers, by code, with their book stock as it is now.
  Page<CountSheetRow> CountSheetPage(const CountScope& scope, int64_t page, int64_t pageSize);
  // The book stock now of the given goods (ids of no goods left out), to refresh a sheet.
  std::vector<CountBook> CountBooks(const std::vector<int64_t>& goodsIds);
  // Sets each counted goods' stock to its counted figure, all or nothing; refuses a goods
  // whose stock is no longer the book figure the sheet showed.
  StockCount SaveStockCount(const CountInput& in);
  Page<StockCount> ListStockCountsPage(const CountQuery& q, int64_t page, int64_t pageSize);
  StockCount GetStockCount(int64_t id);
  std::string ExportStockCountCSV(int64_t id);

  // ---- Each goods' movements (ledger.cpp): session rule; the export, administrator rule.
  MovementPage GoodsMovementsPage(int64_t goodsId, int64_t page, int64_t pageSize);
  std::string ExportGoodsMovementsCSV(int64_t goodsId);

  // ---- CSV files
  std::string ExportGoodsCSV();
  std::string ExportInventoryCSV();
  ImportResult ImportGoodsCSV();
  // The running import's rows done of rows read (the last import's figures once it has ended);
  // reads no database, so it answers while the import holds the connection.
  ImportProgressState ImportProgress();

  // ---- Business report (report.h)
  // Administrator rule; reads only, writes no log row. Both dates "YYYY-MM-DD", both included.
  BusinessReport SalesReport(const std::string& startDate, const std::string& endDate);
  // The report of the period as one CSV file through the save dialog; the path written, or an
  // empty text when the user cancelled.
  std::string ExportSalesReportCSV(const std::string& startDate, const std::string& endDate);
  // Today's local date "YYYY-MM-DD" by the program's clock, from which the report screen counts
  // its periods (today, this week, ...). Session rule.
  std::string GetToday();

  // ---- Backup and restore
  std::string BackupDatabase();
  std::string RestoreDatabase();
  BackupProgressInfo BackupProgress();

  // ---- The database in use: the local file or a shop server (database_choice.cpp)
  // Administrator rule.
  DatabaseInfo GetDatabaseInfo();
  // Connects to the form's server and tells what it holds, changing nothing there. While no
  // account exists anybody may ask (the set-up screen); afterwards administrators only.
  ServerCheck TestServerConnection(const ServerConfig& config);
  // The set-up screen's 连接: only while no account exists (like CreateAdmin). Opens the server
  // (an empty database gets the tables), keeps the choice and its password in the storage
  // folder and uses the server from now on.
  void ConnectServer(const ServerConfig& config);
  // Administrator rule, on the local file only: copies every row of the local file into the
  // form's server in one transaction, refusing a server that holds data, then uses the server.
  // The local file stays as it was; the session stays (the accounts come along).
  void MigrateToServer(const ServerConfig& config);
  // Administrator rule, on a saved server only: back to the local file, the choice and its
  // password removed. The session ends (the file has accounts of its own).
  void UseLocalDatabase();
  // Administrator rule: the other counters connected to this server now (empty on the file).
  std::vector<ConnectedCounter> ConnectedCounters();
  // Called by the bridge before every operation: on a server, a session that began before
  // another counter's restore ends here; with `tell` the call then fails with
  // kSessionEndedByRestore, without it the operation goes on logged out.
  void endSessionIfRestored(bool tell);

  // ---- Automatic daily backups
  AutoBackupInfo AutoBackupStatus();
  // The folder automatic backups go to: "backups" inside the storage folder.
  std::string autoBackupDir() const;
  // Blocks until the start-up's automatic backup, if one runs, has finished.
  void awaitAutoBackup();

  // ---- Internal routines shared by the concerns (not reachable from the pages)

  // The database handle; throws AppError("数据库尚未打开") before start-up has opened it.
  std::shared_ptr<Db> db() const;
  // One snapshot of the session (null when nobody is logged in).
  std::shared_ptr<const SessionUser> session() const { return session_.load(); }
  // The session rule and the administrator rule: the snapshot, or AppError with
  // "登录已失效，请重新登录" / "当前账号无此操作权限".
  std::shared_ptr<const SessionUser> requireLogin() const;
  std::shared_ptr<const SessionUser> requireAdmin() const;
  // Writes one operation-log row; an empty operator becomes "system". Never fails.
  // REQUIRES: not called inside a transaction.
  void addLog(const std::string& operatorName, const std::string& opType, const std::string& target,
              const std::string& detail, const std::string& result);
  // The same row written inside the caller's transaction, so that it is committed with the
  // change it describes. A refused insert is ignored and leaves the transaction going; only
  // a failure that ended the whole transaction escapes, as TransactionLost.
  // Answers the row's id, 0 when it was refused.
  // REQUIRES: inside Db::transaction, through its Conn.
  int64_t addLog(Conn& tx, const std::string& operatorName, const std::string& opType,
                 const std::string& target, const std::string& detail, const std::string& result);
  // Deletes log rows older than three calendar months; never fails.
  void cleanOldLogs();
  // The number of accounts; 0 when it cannot be read.
  int64_t countUsers();
  // The shell's file dialogs; throws AppError when the shell gave none.
  FileDialogs& dialogs() const;
  // openDB on the storage folder, swap it in, ensureDefaultSettings, checkBalances.
  void reopenDB();
  // Checks the partners' cached balances against their documents and rebuilds the cache when
  // any differs (with a log row); run whenever a database is opened. Never fails.
  void checkBalances();
  // True while the database in use is a shop server.
  bool onServer() const;

 private:
  struct OrderKind;  // orders.h
  Order createOrder(const OrderKind& kind, const OrderInput& in);
  std::vector<Order> listOrders(const OrderKind& kind, const OrderQuery& q);
  Page<Order> listOrdersPage(const OrderKind& kind, const OrderQuery& q, int64_t page,
                             int64_t pageSize);
  Order getOrder(const OrderKind& kind, int64_t id);
  void deleteOrder(const OrderKind& kind, int64_t id);

  struct ReturnKind;  // returns.h
  ReturnSheet returnSheet(const ReturnKind& kind, int64_t orderId);
  ReturnOrder createReturn(const ReturnKind& kind, const ReturnInput& in);
  Page<ReturnOrder> listReturnsPage(const ReturnKind& kind, const ReturnQuery& q, int64_t page,
                                    int64_t pageSize);
  ReturnOrder getReturn(const ReturnKind& kind, int64_t id);
  void deleteReturn(const ReturnKind& kind, int64_t id);

  MoneyDoc createMoney(const OwedSide& side, const MoneyInput& in);
  Page<MoneyDoc> listMoneyPage(const OwedSide& side, const MoneyQuery& q, int64_t page,
                               int64_t pageSize);
  MoneyDoc getMoney(const OwedSide& side, int64_t id);
  void deleteMoney(const OwedSide& side, int64_t id);
  Statement statement(const OwedSide& side, int64_t partnerId, const std::string& startDate,
                      const std::string& endDate, int64_t offset, int64_t limit);

  // One operation-log row as a document's writer composes it.
  struct LogEntry {
    std::string operatorName, opType, target, detail;
  };
  // Runs store in one transaction with the log row entry() gives inside it, so a document costs
  // one durable commit. When writing the row ended the whole transaction (SQLite may, on a full
  // disk), store runs once more on its own and the row is tried after that commit, where a
  // failure costs only the row. entry() is called after store has run.
  void storeWithLog(const std::function<void(Conn&)>& store,
                    const std::function<LogEntry()>& entry);
  std::vector<Goods> listGoodsRows(const GoodsQuery& q);
  // SaveCategory for a session snapshot already checked by the caller (the goods import).
  int64_t saveCategory(const SessionUser& user, int64_t id, const std::string& name, int64_t sort);
  std::string exportCSV(bool inventory);
  struct ImportStatements;  // csv.cpp
  // One record of the goods import, inside the batch's transaction: skipped when blank,
  // otherwise counted and written in a savepoint of its own or refused with its message.
  void importRow(Conn& conn, ImportStatements& st, const SessionUser& user,
                 const std::vector<std::string>& record, size_t rowNumber,
                 std::map<std::string, int64_t>& categories, ImportResult& result);
  // The backup's consistent copy of the database in use (snapshotFile or snapshotServer).
  std::optional<std::string> snapshotTo(const std::string& target);
  // The database TALLYBARN_DATABASE, the saved choice or the local file names; sets choice_.
  std::shared_ptr<Db> openChosenDatabase();
  // The form's server, its password in the connection text kept in memory.
  std::shared_ptr<Db> openServerFromForm(const ServerConfig& c);
  // Puts `next` in place of the database in use, then ensureDefaultSettings; closes the old one.
  void swapDatabase(std::shared_ptr<Db> next, std::shared_ptr<const DatabaseChoice> choice);
  // This counter's application_name on a server, with the user logged in ("" for nobody).
  std::string counterName(const std::string& user) const;
  // TestServerConnection's rule.
  void requireSetupOrAdmin();
  // A fresh folder for a SQLite file on its way between the server and a backup file.
  std::string stagingFolder() const;
  // Decides at start-up whether today's automatic backup is due and starts its worker.
  void startAutoBackup();
  // The worker: writes `target` under a temporary name, renames it, removes the oldest. On a
  // server, `claimedOver` is the day the claim replaced, put back when the backup fails.
  void autoBackup(const std::string& target, const std::optional<std::string>& claimedOver);

  std::shared_ptr<const Clock> clock_;
  std::atomic<bool> printsToFile_ = false;
  std::mutex printMu_;  // pendingPrint_
  std::optional<PendingPrint> pendingPrint_;
  std::chrono::steady_clock::time_point pendingPrintAt_;
  std::shared_ptr<FileDialogs> ctx_;
  std::mutex mu_;  // CreateAdmin, Login's session store, Logout, RestoreDatabase's swap
  std::atomic<std::shared_ptr<Db>> db_;
  std::string storageDir_;
  std::string dbPath_;
  std::atomic<std::shared_ptr<const SessionUser>> session_;
  std::atomic<std::shared_ptr<const DatabaseChoice>> choice_;
  // On a server, the restore token the session began under. REQUIRES: mu_ held.
  std::string sessionToken_;
  // ImportGoodsCSV's progress, read by ImportProgress from other threads.
  std::atomic<bool> importRunning_{false};
  std::atomic<int64_t> importDone_{0};
  std::atomic<int64_t> importTotal_{0};

  TaskProgress progress_;
  std::mutex autoBackupMu_;  // autoBackupError_
  std::string autoBackupError_;
  std::mutex workerMu_;  // autoBackupWorker_
  std::thread autoBackupWorker_;

  mutable std::mutex startupMu_;
  mutable std::condition_variable startupDone_;
  bool started_ = false;
};

}  // namespace tallybarn
