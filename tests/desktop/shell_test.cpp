// The shell's pieces inside real GTK and WebKit (needs a display): the page bridge's message
// handler with its launch token, the growing call pool, the save dialog's extension rule, and
// the print path of the fallback.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "call_pool.h"
#include "gtk_dialogs.h"
#include "js_bridge.h"
#include "window.h"

namespace tallybarn {
namespace {

// Only a guard against a hang: a pool that does not grow never finishes these waits.
constexpr auto kHangGuard = std::chrono::seconds(60);

TEST(CallPool, CallsBlockedForEverHoldUpNoOtherCall) {
  static CallPool pool;  // static: never destroyed under its parked workers
  std::vector<std::promise<void>> releases(8);
  std::vector<std::future<void>> blockedDone;
  for (auto& release : releases) {
    auto started = std::make_shared<std::promise<void>>();
    auto gate = release.get_future().share();
    auto finished = std::make_shared<std::promise<void>>();
    blockedDone.push_back(finished->get_future());
    auto startedFuture = started->get_future();
    pool.submit([started, gate, finished] {
      started->set_value();
      gate.wait();
      finished->set_value();
    });
    ASSERT_EQ(startedFuture.wait_for(kHangGuard), std::future_status::ready)
        << "a job queued behind blocked ones never started";
  }
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kHangGuard), std::future_status::ready);
  for (auto& release : releases) release.set_value();
  for (auto& done : blockedDone) {
    EXPECT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
  }
  // Workers freed by the releases serve new calls too.
  std::promise<void> again;
  pool.submit([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(kHangGuard), std::future_status::ready);
}

TEST(SaveDialog, BareNameGetsTheFilterExtension) {
  const std::vector<FileFilter> csv = {{"CSV 文件 (*.csv)", "*.csv"}};
  const std::vector<FileFilter> db = {{"SQLite 数据库 (*.db)", "*.db"}};
  const struct {
    std::string chosen;
    std::vector<FileFilter> filters;
    std::string expected;
  } cases[] = {
      {"/home/u/stock", csv, "/home/u/stock.csv"},
      {"/home/u/stock.CSV", csv, "/home/u/stock.CSV"},
      {"/home/u/stock.txt", csv, "/home/u/stock.txt"},
      {"/home/u/backup", db, "/home/u/backup.db"},
      {"/home/u.v/backup", db, "/home/u.v/backup.db"},  // a dot in a folder is no extension
      {"/home/u/backup", {}, "/home/u/backup"},
      {"/home/u/backup", {{"全部", "*"}}, "/home/u/backup"},
      {"/home/u/backup", {{"全部", "*"}, {"CSV", "*.csv"}}, "/home/u/backup.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withDefaultExtension(c.chosen, c.filters), c.expected) << c.chosen;
  }
}

// The save dialog answers the path a test set: a GTK dialog would wait for a person.
struct AnsweringDialogs : FileDialogs {
  std::string answer;
  std::string saveFile(const std::string&, const std::string&,
                       const std::vector<FileFilter>&) override {
    return answer;
  }
  std::string openFile(const std::string&, const std::vector<FileFilter>&) override { return ""; }
};

// One window with the real bridge over a real App, shared by the bridge tests.
struct Shell {
  std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
  App app;
  Bridge bridge{app};
  CallPool pool;
  JsBridge js{bridge, pool};
  MainWindow window{js, app, false};

  Shell() {
    app.startup(dialogs);
    app.setPrintsToFile(true);
    window.show();
    bool loaded = false;
    g_signal_connect(window.view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    while (!loaded) g_main_context_iteration(nullptr, TRUE);
  }

  static Shell& get() {
    static Shell shell;  // never destroyed: its workers may outlive the tests
    return shell;
  }

  // Runs an async function body in the page and answers the text it returns.
  std::string run(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string text;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        window.view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value) {
            g_autofree char* text = jsc_value_to_string(value);
            out->text = text;
            g_object_unref(value);
          } else {
            out->text = std::string("script failed: ") + error->message;
            g_error_free(error);
          }
          out->done = true;
        },
        &outcome);
    while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
    return outcome.text;
  }

  // Posts `message` (a JS expression) to the handler; "ok:" + reply or "err:" + rejection.
  std::string post(const std::string& message) {
    return run("try { return 'ok:' + await window.webkit.messageHandlers.tallybarn.postMessage(" +
               message + "); } catch (e) { return 'err:' + (e && e.message !== undefined ? " +
               "e.message : String(e)); }");
  }

  std::string withToken(const std::string& op, const std::string& args) {
    return Json(Json::array({js.launchToken(), op, args})).dump();
  }
};

std::string quoted(const std::string& text) { return Json(text).dump(); }

TEST(PageBridge, UnknownOperationAnswersAnErrorAtOnce) {
  Shell& s = Shell::get();
  EXPECT_EQ(s.post(quoted(s.withToken("NoSuchOperation", "[]"))), R"(ok:{"error":"未知的操作"})");
}

TEST(PageBridge, CallsWithTheTokenReachTheOperations) {
  Shell& s = Shell::get();
  const std::string reply = s.post(quoted(s.withToken("GetBootState", "[]")));
  ASSERT_EQ(reply.rfind("ok:", 0), 0u) << reply;
  const Json envelope = Json::parse(reply.substr(3));
  EXPECT_EQ(envelope["result"]["hasUser"], false) << reply;
  EXPECT_EQ(s.post(quoted(s.withToken("CurrentUser", "[]"))), R"(ok:{"result":null})");
  EXPECT_EQ(s.post(quoted(s.withToken("GetBootState", "[1]"))),
            R"(ok:{"error":"参数错误：需要 0 个参数，收到 1 个"})");
}

TEST(PageBridge, MessagesWithoutTheLaunchTokenAreRefused) {
  Shell& s = Shell::get();
  std::string wrong = s.js.launchToken();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string refused = "err:" + std::string(JsBridge::kRefused);
  const std::string messages[] = {
      quoted(Json(Json::array({wrong, "GetBootState", "[]"})).dump()),
      quoted(Json(Json::array({s.js.launchToken().substr(1), "GetBootState", "[]"})).dump()),
      quoted(Json(Json::array({"", "GetBootState", "[]"})).dump()),
      quoted("GetBootState"),
      quoted("not json at all"),
      quoted(Json(Json::array({s.js.launchToken(), "GetBootState"})).dump()),
      quoted(Json(Json::array({s.js.launchToken(), "GetBootState", Json::array()})).dump()),
      // Not text: an object carrying the right token is refused as well.
      "{ token: " + quoted(s.js.launchToken()) + ", op: 'GetBootState', args: '[]' }",
  };
  for (const auto& m : messages) EXPECT_EQ(s.post(m), refused) << m;
}

TEST(PageBridge, TheBindingResolvesResultsAndRejectsWithTheMessage) {
  Shell& s = Shell::get();
  EXPECT_EQ(s.run("return JSON.stringify(await window.tallybarn.App.CurrentUser())"), "null");
  EXPECT_EQ(
      s.run("try { await window.tallybarn.App.Login('nobody', 'secret1'); return 'resolved'; }"
            " catch (e) { return e instanceof Error ? e.message : 'not an Error'; }"),
      "用户名或密码错误");
  // Calls overlap and every one is answered.
  EXPECT_EQ(s.run("const all = await Promise.all(Array.from({ length: 40 }, () =>"
                  " window.tallybarn.App.GetBootState()));"
                  " return String(all.filter((b) => b.hasUser === false).length)"),
            "40");
}

TEST(PageBridge, TheTokenIsDrawnAfreshForEachLaunch) {
  Shell& s = Shell::get();
  JsBridge other(s.bridge, s.pool);
  EXPECT_EQ(s.js.launchToken().size(), 64u);
  EXPECT_EQ(s.js.launchToken().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(other.launchToken(), s.js.launchToken());
}

// The browser fallback of printing: a frame's print() reaches GTK's print path, on A4 portrait.
TEST(Printing, AFramesPrintReachesThePrintDialogOnA4) {
  Shell& s = Shell::get();
  struct Seen {
    int prints = 0;
    std::string paper;
    GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_LANDSCAPE;
  } seen;
  // Runs after the window's own handler and stops the dialog, which would wait for a person.
  const gulong id = g_signal_connect(
      s.window.view(), "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation* op, gpointer data) -> gboolean {
        auto* out = static_cast<Seen*>(data);
        ++out->prints;
        if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(op)) {
          out->paper = gtk_paper_size_get_name(gtk_page_setup_get_paper_size(setup));
          out->orientation = gtk_page_setup_get_orientation(setup);
        }
        return TRUE;
      }),
      &seen);
  EXPECT_EQ(s.run("const f = document.createElement('iframe');"
                  " document.body.appendChild(f);"
                  " f.contentWindow.document.open();"
                  " f.contentWindow.document.write('<!DOCTYPE html><title>RK1</title><p>单据</p>');"
                  " f.contentWindow.document.close();"
                  " f.contentWindow.print(); f.remove(); return 'printed'"),
            "printed");
  for (int i = 0; i < 100 && seen.prints == 0; ++i) g_main_context_iteration(nullptr, FALSE);
  g_signal_handler_disconnect(s.window.view(), id);
  EXPECT_EQ(seen.prints, 1);
  EXPECT_EQ(seen.paper, GTK_PAPER_NAME_A4);
  EXPECT_EQ(seen.orientation, GTK_PAGE_ORIENTATION_PORTRAIT);
}

// A frame of the page printing a receipt of `lines` lines; answers once print() returned.
std::string printReceiptFrame(Shell& s, int lines) {
  return s.run(
      "const f = document.createElement('iframe');"
      " f.style.cssText = 'position:fixed;left:-10000px;width:58mm;height:20mm;border:0';"
      " document.body.appendChild(f);"
      " const d = f.contentWindow.document; d.open();"
      " d.write('<!DOCTYPE html><style>@page { margin: 0 } body { margin: 0; width: 58mm;"
      " font: 10pt sans-serif }</style>' + '<p>小票一行 RK2</p>'.repeat(" +
      std::to_string(lines) +
      ")); d.close();"
      " f.contentWindow.focus(); f.contentWindow.print(); return 'printed'");
}

// Waits, turning the main loop, for a PDF at `path` that has stopped growing; answers its bytes.
std::string awaitPdf(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    g_autofree char* bytes = nullptr;
    gsize size = 0;
    if (g_file_get_contents(path.c_str(), &bytes, &size, nullptr) && size > 0) {
      std::string now(bytes, size);
      if (now == last && now.find("%%EOF") != std::string::npos) return now;
      last = now;
    }
    g_usleep(100000);
  }
  return last;
}

// The page's size in millimetres from the PDF's first /MediaBox.
std::pair<double, double> mediaBoxMm(const std::string& pdf) {
  const auto at = pdf.find("/MediaBox");
  if (at == std::string::npos) return {0, 0};
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::sscanf(pdf.c_str() + at, "/MediaBox [ %lf %lf %lf %lf", &x0, &y0, &x1, &y1);
  return {(x1 - x0) * 25.4 / 72, (y1 - y0) * 25.4 / 72};
}

// GTK's print dialog is a GtkDialog; no other dialog opens in these tests.
bool printDialogShown() {
  GList* all = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = all; w; w = w->next) {
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) shown = true;
  }
  g_list_free(all);
  return shown;
}

struct TempFolder {
  std::string path;
  TempFolder() {
    g_autofree char* made = g_dir_make_tmp("tallybarn-print-XXXXXX", nullptr);
    path = made ? made : "";
  }
};

void loginAdmin(Shell& s) {
  if (s.app.GetBootState().hasUser) return;
  s.app.CreateAdmin("admin", "secret1");
  s.app.Login("admin", "secret1");
}

// 保存为 PDF: the job's page exactly, into the file the save dialog gave, without the print dialog.
TEST(Printing, APreparedJobPrintsItsPageIntoTheChosenPdf) {
  Shell& s = Shell::get();
  loginAdmin(s);
  TempFolder dir;
  s.dialogs->answer = dir.path + "/小票";
  const PrintPlan plan = s.app.PreparePrint({"receipt", 58, 123, true, "小票"});
  EXPECT_EQ(plan.how, "file");
  EXPECT_EQ(plan.path, dir.path + "/小票.pdf");
  EXPECT_EQ(printReceiptFrame(s, 3), "printed");
  const std::string pdf = awaitPdf(plan.path);
  ASSERT_FALSE(pdf.empty()) << "no PDF at " << plan.path;
  const auto [w, h] = mediaBoxMm(pdf);
  EXPECT_NEAR(w, 58, 0.2);
  EXPECT_NEAR(h, 123, 0.2);
  EXPECT_FALSE(printDialogShown());
}

// 直接打印到默认打印机: the receipt goes to the printer of the last receipt printed through the
// dialog (kept in the storage folder), with no dialog; here that printer is GTK's file printer.
TEST(Printing, ADirectReceiptGoesToTheKeptPrinterWithoutTheDialog) {
  Shell& s = Shell::get();
  loginAdmin(s);
  TempFolder dir;
  const std::string out = dir.path + "/direct.pdf";
  GtkPrintSettings* kept = gtk_print_settings_new();
  gtk_print_settings_set_printer(kept, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(kept, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_autofree char* uri = g_filename_to_uri(out.c_str(), nullptr, nullptr);
  gtk_print_settings_set(kept, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_autofree char* file =
      g_build_filename(s.app.storageDir().c_str(), kReceiptPrinterFile, nullptr);
  ASSERT_TRUE(gtk_print_settings_to_file(kept, file, nullptr));
  g_object_unref(kept);

  s.app.SavePrinterSettings({{"directPrint", "1"}});
  EXPECT_EQ(s.app.PreparePrint({"receipt", 80, 60, false, ""}).how, "direct");
  EXPECT_EQ(printReceiptFrame(s, 2), "printed");
  const std::string pdf = awaitPdf(out);
  ASSERT_FALSE(pdf.empty()) << "nothing printed to " << out;
  const auto [w, h] = mediaBoxMm(pdf);
  EXPECT_NEAR(w, 80, 0.2);
  EXPECT_NEAR(h, 60, 0.2);
  EXPECT_FALSE(printDialogShown());
  s.app.SavePrinterSettings({{"directPrint", "0"}});
}

}  // namespace
}  // namespace tallybarn

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_test needs a display\n");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The shared window and pools keep worker threads; end without destroying them.
  std::fflush(stdout);
  std::_Exit(result);
}
