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

  // The app window belongs to the browser, which has the keyboard: sharing its input state
  // lets our dialog come to the front instead of blinking in the taskbar.
  const DWORD ownerThread = owner ? GetWindowThreadProcessId(owner, nullptr) : 0;
  const bool attached =
      ownerThread && AttachThreadInput(GetCurrentThreadId(), ownerThread, TRUE) != FALSE;
  const HRESULT shown = dialog->Show(owner);
  if (attached) AttachThreadInput(GetCurrentThreadId(), ownerThread, FALSE);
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
