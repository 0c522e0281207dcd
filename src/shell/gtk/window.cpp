// The window, the web view's settings and the policies that keep the view on app://main/.
#include "window.h"

#include <cstdlib>
#include <string>

#include "scheme.h"

namespace tallybarn {
namespace {

constexpr GdkRGBA kBackground = {244 / 255.0, 245 / 255.0, 247 / 255.0, 1.0};
constexpr guint kWebMemoryLimitMiB = 200;
constexpr double kWebConservativeThreshold = 0.5;
constexpr double kWebStrictThreshold = 0.8;
constexpr double kWebMemoryPollSeconds = 5;

// A number from a /proc/sys file, or `fallback` when the file is missing or unreadable.
long procSetting(const char* path, long fallback) {
  g_autofree char* text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) return fallback;
  return std::strtol(text, nullptr, 10);
}

bool userNamespacesAllowed() {
  return procSetting("/proc/sys/user/max_user_namespaces", 1) > 0 &&
         procSetting("/proc/sys/kernel/unprivileged_userns_clone", 1) == 1 &&
         procSetting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns", 0) == 0;
}

void keepLightTheme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  // Some desktops choose dark by theme name ("Adwaita-dark") rather than by the preference.
  g_autofree char* name = nullptr;
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const std::string theme = name ? name : "";
  const std::string suffix = "-dark";
  if (theme.size() > suffix.size() &&
      g_ascii_strcasecmp(theme.c_str() + theme.size() - suffix.size(), suffix.c_str()) == 0) {
    const std::string light = theme.substr(0, theme.size() - suffix.size());
    g_object_set(settings, "gtk-theme-name", light.c_str(), nullptr);
  }
}

void paintWindowBackground(GtkWindow* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.tallybarn { background-color: #f4f5f7; }", -1,
                                  nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
  gtk_style_context_add_class(style, "tallybarn");
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The web process's own memory watch. Left alone its limit is the machine's whole memory, so the
// garbage of every screen visited lingers. With this limit it drops caches and collects garbage
// past 100 MiB, harder past 160 MiB, checking every few seconds (a quicker check costs idle CPU).
// The kill threshold stays 0: the page is never ended, whatever it holds.
WebKitMemoryPressureSettings* memoryPressureSettings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kWebConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kWebStrictThreshold);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kWebMemoryPollSeconds);
  return settings;
}

bool allowedUri(const char* uri) {
  const std::string_view u = uri ? uri : "";
  // Empty frames (about:blank, srcdoc) carry no remote content; everything else must be ours.
  return isAppUri(u) || u == "about:blank" || u == "about:srcdoc";
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (allowedUri(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // One window only: links that would open another are refused, whatever their target.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Nothing is ever downloaded to disk behind the user's back.
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Camera, location, notifications and the like are never needed.
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                       gpointer) {
  // Keep cut/copy/paste in text fields; the browser's back/reload/inspect items elsewhere
  // make no sense in a program window.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void onPrintFailed(WebKitPrintOperation*, GError* error, gpointer) {
  g_printerr("Error: 打印失败（%s）\n", error ? error->message : "");
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  g_printerr("Error: 页面进程已结束（%s）\n",
             reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "内存不足" : "崩溃");
}

}  // namespace

void preferLightThemeEnvironment() {
  const char* theme = std::getenv("GTK_THEME");
  if (!theme) return;
  std::string value = theme;
  const auto colon = value.find(':');
  if (colon != std::string::npos && value.substr(colon + 1) == "dark") {
    value.erase(colon);
    g_setenv("GTK_THEME", value.c_str(), TRUE);
  }
}

MainWindow::MainWindow(JsBridge& bridge, App& app, bool automation, bool inspectable)
    : bridge_(bridge), app_(app), automation_(automation), inspectable_(inspectable) {
  keepLightTheme();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, kWindowTitle);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, TRUE);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon_name(window_, "tallybarn");
  paintWindowBackground(window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Ephemeral: WebKit keeps no cache, cookies or storage on disk; all data is the database.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = memoryPressureSettings();
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // The web process runs the pages; bubblewrap confines it to what rendering needs. Where the
  // system forbids the user namespaces bubblewrap needs, the sandbox would leave the window
  // blank, so the pages run unconfined there (they are our own, behind a strict CSP).
  webkit_web_context_set_sandbox_enabled(context_, userNamespacesAllowed());
  // One page, no history of sites: the smallest cache keeps the idle memory down.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerAppScheme(context_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(onAutomationStarted), this);
  }
}

WebKitWebView* MainWindow::createWebView() {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", static_cast<gboolean>(inspectable_),
               "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
               FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-media-stream",
               FALSE, "enable-webrtc", FALSE, "enable-write-console-messages-to-stdout", FALSE,
               nullptr);
  // Forms and tables need no GPU compositing; drawing on the CPU saves about 100 MB in the
  // web process and sidesteps the GL drivers that leave WebKitGTK windows blank.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge_.attach(content);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "settings", settings, "user-content-manager", content,
                                            "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  webkit_web_view_set_background_color(view, &kBackground);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(onPrint), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, std::string(kAppRoot).c_str());
  return view;
}

void MainWindow::show() {
  if (!automation_) view_ = createWebView();
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tallybarn");
  webkit_application_info_set_version(info, TALLYBARN_VERSION_MAJOR, TALLYBARN_VERSION_MINOR,
                                      TALLYBARN_VERSION_PATCH);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateAutomationView), self);
}

WebKitWebView* MainWindow::onCreateAutomationView(WebKitAutomationSession*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // The one window has one view; a second browsing context is not offered.
  if (w->view_) return nullptr;
  w->view_ = w->createWebView();
  return w->view_;
}

gboolean MainWindow::onPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  const auto job = w->app_.takePrintJob();
  GtkPageSetup* setup = gtk_page_setup_new();
  if (!job) {
    // Order documents are A4 portrait; GTK's print dialog (the default handler) opens with it.
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup, a4);
    gtk_paper_size_free(a4);
  } else {
    // The roll or the label exactly, without margins: the page lays out its own, and a margin
    // here would shrink the content and with it the barcodes' modules.
    const char* name = job->kind == "receipt" ? "小票" : "商品标签";
    GtkPaperSize* paper =
        gtk_paper_size_new_custom("tallybarn", name, job->widthMm, job->heightMm, GTK_UNIT_MM);
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_paper_size_free(paper);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                     gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin}) {
      set(setup, 0, GTK_UNIT_MM);
    }
  }
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(setup);
  if (!job) return FALSE;

  g_signal_connect(operation, "failed", G_CALLBACK(onPrintFailed), nullptr);
  if (!job->path.empty()) {
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GTK names its file printer in the user's language.
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_autofree char* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    webkit_print_operation_print(operation);
    return TRUE;
  }
  if (job->direct) {
    if (!w->receiptSettings_) {
      // Missing or unreadable: the default printer then.
      w->receiptSettings_ =
          gtk_print_settings_new_from_file(w->receiptSettingsPath().c_str(), nullptr);
    }
    if (w->receiptSettings_) {
      webkit_print_operation_set_print_settings(operation, w->receiptSettings_);
    }
    webkit_print_operation_print(operation);
    return TRUE;
  }
  if (job->kind == "receipt") {
    g_signal_connect(operation, "finished", G_CALLBACK(onReceiptPrinted), self);
  }
  return FALSE;
}

void MainWindow::onReceiptPrinted(WebKitPrintOperation* operation, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation);
  if (!settings) return;
  if (w->receiptSettings_) g_object_unref(w->receiptSettings_);
  w->receiptSettings_ = gtk_print_settings_copy(settings);
  // Kept for the next start too; a folder that cannot take it only costs the next start's
  // first receipt its printer.
  gtk_print_settings_to_file(w->receiptSettings_, w->receiptSettingsPath().c_str(), nullptr);
}

std::string MainWindow::receiptSettingsPath() const {
  g_autofree char* path = g_build_filename(app_.storageDir().c_str(), kReceiptPrinterFile, nullptr);
  return path;
}

}  // namespace tallybarn
