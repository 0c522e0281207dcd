// The dialogs are COM objects that want a single-threaded apartment; the calls come from the
// server's threads, so each dialog gets a thread of its own and the caller waits for it.
#include "win_dialogs.h"

#include <shobjidl.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "app.h"
#include "wide.h"

namespace tallybarn {
namespace {

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

void check(HRESULT hr) {
  if (FAILED(hr)) {
    throw AppError("无法打开文件对话框（错误 0x" + [hr] {
      char text[16];
      std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
      return std::string(text);
    }() + "）");
  }
}

// "*.csv" -> "csv"; empty for any other pattern.
std::wstring extensionOf(const std::string& pattern) {
  if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 &&
      pattern.find_first_of(";*?", 2) == std::string::npos) {
    return widen(pattern.substr(2));
  }
  return {};
}

// Brings the dialog to the front the first time it tells of a folder (it is on screen then).
// The app window belongs to the browser, which has the keyboard: only a thread that shares its
// input state may take the front, so the two are joined for that moment alone. Joined for the
// whole dialog, a hung browser would hang the program, and the other way round. Without a
// known window (the default browser) the dialog's task bar button flashes instead.
class Front : public IFileDialogEvents {
 public:
  explicit Front(HWND owner) : owner_(owner) {}

  IFACEMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IFileDialogEvents) {
      *out = static_cast<IFileDialogEvents*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of the call that shows the dialog, which outlasts every reference.
  IFACEMETHODIMP_(ULONG) AddRef() override { return 2; }
  IFACEMETHODIMP_(ULONG) Release() override { return 1; }

  IFACEMETHODIMP OnFolderChange(IFileDialog* dialog) override {
    if (done_) return S_OK;
    done_ = true;
    Com<IOleWindow> window;
    HWND own = nullptr;
    if (SUCCEEDED(dialog->QueryInterface(IID_PPV_ARGS(&window.p)))) window->GetWindow(&own);
    if (own) bringToFront(own);
    return S_OK;
  }
  IFACEMETHODIMP OnFileOk(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP OnSelectionChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnShareViolation(IFileDialog*, IShellItem*,
                                  FDE_SHAREVIOLATION_RESPONSE*) override {
    return S_OK;
  }
  IFACEMETHODIMP OnTypeChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override {
    return S_OK;
  }

 private:
  void bringToFront(HWND own) {
    const DWORD ownerThread = owner_ ? GetWindowThreadProcessId(owner_, nullptr) : 0;
    if (ownerThread && ownerThread != GetCurrentThreadId() &&
        AttachThreadInput(GetCurrentThreadId(), ownerThread, TRUE)) {
      SetForegroundWindow(own);
      BringWindowToTop(own);
      AttachThreadInput(GetCurrentThreadId(), ownerThread, FALSE);
    } else if (!SetForegroundWindow(own) || GetForegroundWindow() != own) {
      FLASHWINFO flash{sizeof flash, own, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
      FlashWindowEx(&flash);
    }
  }

  HWND owner_;
  bool done_ = false;
};

std::string runDialog(bool save, HWND owner, const std::string& title,
                      const std::string& defaultName, const std::string& folder,
                      const std::vector<FileFilter>& filters) {
  Com<IFileDialog> dialog;
  check(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                         CLSCTX_INPROC_SERVER, IID_IFileDialog,
                         reinterpret_cast<void**>(&dialog.p)));
  FILEOPENDIALOGOPTIONS options = 0;
  check(dialog->GetOptions(&options));
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  options |= save ? FOS_OVERWRITEPROMPT : FOS_FILEMUSTEXIST;
  check(dialog->SetOptions(options));
  check(dialog->SetTitle(widen(title).c_str()));

  std::vector<std::wstring> texts;
  texts.reserve(filters.size() * 2);
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const auto& f : filters) {
    texts.push_back(widen(f.name));
    texts.push_back(widen(f.pattern));
  }
  for (std::size_t i = 0; i < filters.size(); ++i) {
    specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
  }
  if (!specs.empty()) {
    check(dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()));
    check(dialog->SetFileTypeIndex(1));
    if (const std::wstring ext = extensionOf(filters.front().pattern); !ext.empty()) {
      check(dialog->SetDefaultExtension(ext.c_str()));
    }
  }
  if (!defaultName.empty()) check(dialog->SetFileName(widen(defaultName).c_str()));
  if (!folder.empty()) {
    Com<IShellItem> start;
    if (SUCCEEDED(
            SHCreateItemFromParsingName(widen(folder).c_str(), nullptr, IID_PPV_ARGS(&start.p)))) {
      dialog->SetFolder(start.p);
    }
  }

  // Owned by the app window, the dialog stays above it; it is brought to the front once it
  // exists (see Front).
  Front front(owner);
  DWORD cookie = 0;
  const bool advised = SUCCEEDED(dialog->Advise(&front, &cookie));
  const HRESULT shown = dialog->Show(owner);
  if (advised) dialog->Unadvise(cookie);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return "";
  check(shown);

  Com<IShellItem> item;
  check(dialog->GetResult(&item.p));
  wchar_t* path = nullptr;
  check(item->GetDisplayName(SIGDN_FILESYSPATH, &path));
  std::string chosen = narrow(path);
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace

std::string WinDialogs::show(bool save, const std::string& title, const std::string& defaultName,
                             const std::string& folder, const std::vector<FileFilter>& filters) {
  const HWND owner = owner_ ? owner_() : nullptr;
  std::string chosen;
  std::exception_ptr failure;
  std::thread([&] {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    try {
      check(init);
      chosen = runDialog(save, owner, title, defaultName, folder, filters);
    } catch (...) {
      failure = std::current_exception();
    }
    if (SUCCEEDED(init)) CoUninitialize();
  }).join();
  if (failure) std::rethrow_exception(failure);
  return chosen;
}

std::string WinDialogs::saveFile(const std::string& title, const std::string& defaultName,
                                 const std::vector<FileFilter>& filters) {
  return show(true, title, defaultName, "", filters);
}

std::string WinDialogs::openFile(const std::string& title, const std::vector<FileFilter>& filters) {
  return show(false, title, "", "", filters);
}

std::string WinDialogs::openFileIn(const std::string& title, const std::string& folder,
                                   const std::vector<FileFilter>& filters) {
  return show(false, title, "", folder, filters);
}

}  // namespace tallybarn
