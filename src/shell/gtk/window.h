// The main window: a GTK window with the options of the program (title, size, colour, light
// theme) holding the one web view that shows app://main/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app.h"
#include "js_bridge.h"

namespace tallybarn {

inline constexpr char kWindowTitle[] = "货栈宝 TallyBarn";
// The print settings of the last receipt printed through the dialog, in the storage folder.
inline constexpr char kReceiptPrinterFile[] = "receipt-printer.ini";
inline constexpr int kWidth = 1300, kHeight = 860, kMinWidth = 1100, kMinHeight = 700;

// Main thread only. Lives until the process ends.
class MainWindow {
 public:
  // Registers the app:// scheme on a context of its own. With `automation`, WebDriver may
  // drive the program: the web view is then made when the driver's session asks for it;
  // without, it is made and loaded at once. `inspectable` turns on WebKit's developer extras, so
  // the remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER) may attach: only the test build
  // tallybarn-inspect asks for it, never the program users get. `app` hands over the page's roll
  // and label prints (App::PreparePrint).
  MainWindow(JsBridge& bridge, App& app, bool automation, bool inspectable = false);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  // The web view; null until made (see the constructor).
  WebKitWebView* view() const { return view_; }
  // Shows the window (and, without automation, loads the pages).
  void show();

 private:
  WebKitWebView* createWebView();
  static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer self);
  static WebKitWebView* onCreateAutomationView(WebKitAutomationSession* session, gpointer self);
  static gboolean onPrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void onReceiptPrinted(WebKitPrintOperation* operation, gpointer self);
  std::string receiptSettingsPath() const;

  JsBridge& bridge_;
  App& app_;
  bool automation_;
  bool inspectable_;
  // The print settings of the last receipt printed through the dialog (its printer, above
  // all), also kept in kReceiptPrinterFile; a receipt printed without the dialog uses them,
  // else the default printer.
  GtkPrintSettings* receiptSettings_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Keeps the window frame and the pages light even when the desktop asks for dark: clears
// the dark variant of GTK_THEME. Call before gtk_init.
void preferLightThemeEnvironment();

}  // namespace tallybarn
