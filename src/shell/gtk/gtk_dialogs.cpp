// GtkFileChooserNative behind the core's FileDialogs: the worker posts the dialog to the main
// loop and blocks on a future that the dialog's response fulfils.
#include "gtk_dialogs.h"

#include <future>
#include <memory>
#include <stdexcept>

namespace tallybarn {
namespace {

// Shows a file chooser on the GTK main thread for a worker that waits for the path. runDialog()
// takes the future, then gives up ownership of the run to showOnMain(), which builds the chooser
// and connects onResponse(). That handler either shows the dialog again or ends in finish(), which
// wakes the worker and deletes the run. After the hand-over only the main thread touches the run,
// so it needs no lock. An empty path means that nothing was chosen.
struct DialogRun {
  bool save = false;
  std::string title;
  std::string defaultName;
  std::string folder;  // where an open dialog starts; empty for GTK's own choice
  std::vector<FileFilter> filters;
  GtkWindow* parent = nullptr;
  std::promise<std::string> answer;
  GtkFileChooserNative* chooser = nullptr;
};

// Ends the run, so `run` must not be used after this call. The chooser is destroyed before the
// promise is set, so the dialog is gone when the worker resumes. Deleting the promise afterwards
// is harmless, because the future keeps the shared state alive.
void finish(DialogRun* run, std::string path) {
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(run->chooser));
  g_object_unref(run->chooser);
  run->answer.set_value(std::move(path));
  delete run;
}

// GTK's own overwrite question covered the typed name, not the one with the extension added.
bool confirmReplace(GtkWindow* parent, const std::string& path) {
  g_autofree char* base = g_path_get_basename(path.c_str());
  GtkWidget* ask = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "“%s”已存在。要替换它吗？", base);
  gtk_window_set_title(GTK_WINDOW(ask), kConfirmReplaceTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "取消(_C)", GTK_RESPONSE_CANCEL, "替换(_R)",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Pressing Enter straight away keeps the existing file.
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  // Runs a nested main loop until the question is answered; closing it counts as a no, like any
  // response but accept.
  const int response = gtk_dialog_run(GTK_DIALOG(ask));
  gtk_widget_destroy(ask);
  return response == GTK_RESPONSE_ACCEPT;
}

void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (response != GTK_RESPONSE_ACCEPT) return finish(run, "");
  g_autofree char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!chosen) return finish(run, "");  // a non-local location: nothing we could write to
  std::string path = chosen;
  if (run->save) {
    const std::string full = withDefaultExtension(path, run->filters);
    // The paths differ only when an extension was added. Typing "stock" with the filter "*.csv"
    // makes GTK ask about "stock", so an existing "stock.csv" has to be checked here.
    if (full != path && g_file_test(full.c_str(), G_FILE_TEST_EXISTS) &&
        !confirmReplace(run->parent, full)) {
      g_autofree char* base = g_path_get_basename(path.c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), base);
      // A native dialog is hidden once it has responded, so it must be shown again. The run stays
      // alive and the worker keeps waiting for the next response.
      gtk_native_dialog_show(dialog);
      return;
    }
    path = full;
  }
  finish(run, std::move(path));
}

gboolean showOnMain(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  const auto action = run->save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  run->chooser = gtk_file_chooser_native_new(run->title.c_str(), run->parent, action,
                                             run->save ? "保存" : "打开", "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->chooser), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_show_hidden(chooser, FALSE);
  for (const auto& f : run->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    gtk_file_filter_add_pattern(filter, f.pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (run->save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, run->defaultName.c_str());
  }
  if (!run->folder.empty()) gtk_file_chooser_set_current_folder(chooser, run->folder.c_str());
  // The run pointer travels as the signal's data and stays valid until finish() deletes it.
  g_signal_connect(run->chooser, "response", G_CALLBACK(onResponse), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->chooser));
  return G_SOURCE_REMOVE;
}

std::string runDialog(std::unique_ptr<DialogRun> run) {
  // The main thread would block in get() below and could never run the dialog that fulfils the
  // future.
  if (g_main_context_is_owner(g_main_context_default())) {
    throw std::logic_error("文件对话框不能在界面线程上等待");
  }
  // Must come before the release: once posted, the run may be finished and deleted before this
  // thread goes on.
  std::future<std::string> answer = run->answer.get_future();
  // While the main loop owns the default context this queues showOnMain() there. With no owner,
  // GLib would run it on the calling thread, hence the need for a running loop.
  g_main_context_invoke(nullptr, showOnMain, run.release());
  return answer.get();
}

}  // namespace

std::string withDefaultExtension(const std::string& chosen,
                                 const std::vector<FileFilter>& filters) {
  // Only the part after the last slash is tested, so a dot in a folder name, as in "/a.b/stock",
  // does not count as an extension.
  const auto slash = chosen.rfind('/');
  const std::string name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  // Any dot counts, so "stock.txt", "stock." and ".stock" all stay as typed.
  if (name.empty() || name.find('.') != std::string::npos) return chosen;
  for (const auto& f : filters) {
    // Skips patterns that give no literal extension: "*." is too short, and "*.*" has a wildcard
    // after the dot.
    if (f.pattern.size() > 2 && f.pattern.compare(0, 2, "*.") == 0 &&
        f.pattern.find_first_of("*?[", 2) == std::string::npos) {
      // Dropping the star leaves the dot in place: "*.csv" gives ".csv", so "/tmp/stock" becomes
      // "/tmp/stock.csv".
      return chosen + f.pattern.substr(1);
    }
  }
  return chosen;
}

std::string GtkDialogs::saveFile(const std::string& title, const std::string& defaultName,
                                 const std::vector<FileFilter>& filters) {
  auto run = std::make_unique<DialogRun>();
  run->save = true;
  run->title = title;
  run->defaultName = defaultName;
  run->filters = filters;
  run->parent = parent_;
  return runDialog(std::move(run));
}

std::string GtkDialogs::openFile(const std::string& title, const std::vector<FileFilter>& filters) {
  return openFileIn(title, "", filters);
}

std::string GtkDialogs::openFileIn(const std::string& title, const std::string& folder,
                                   const std::vector<FileFilter>& filters) {
  auto run = std::make_unique<DialogRun>();
  run->title = title;
  run->folder = folder;
  run->filters = filters;
  run->parent = parent_;
  return runDialog(std::move(run));
}

}  // namespace tallybarn
