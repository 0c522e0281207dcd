// The names carry the user's SID, so users of one machine never meet. The request carries no
// secret: the running program makes the new window's secret itself.
#include "single_instance.h"

#include <sddl.h>

#include <thread>

namespace tallybarn {
namespace {

constexpr char kRequest[] = "open\n";
constexpr char kAnswer[] = "ok\n";

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"unknown";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring sid = L"unknown";
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

SingleInstance::SingleInstance() : userSid_(currentUserSid()) {
  pipeName_ = L"\\\\.\\pipe\\TallyBarn-" + userSid_;
  mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\TallyBarn-" + userSid_).c_str());
  first_ = mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

bool SingleInstance::askToOpen() const {
  // The running program may still be starting: its pipe comes a moment after its mutex.
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE pipe =
        CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(pipeName_.c_str(), 200);
      } else {
        Sleep(200);
      }
      continue;
    }
    DWORD n = 0;
    char answer[8] = {};
    const bool ok = WriteFile(pipe, kRequest, sizeof kRequest - 1, &n, nullptr) &&
                    ReadFile(pipe, answer, sizeof answer - 1, &n, nullptr) &&
                    std::string(answer, n) == kAnswer;
    CloseHandle(pipe);
    return ok;
  }
  return false;
}

void SingleInstance::listen(std::function<void()> onOpen) {
  // Full access for this user alone; nobody else, and no other machine, may open the pipe.
  const std::wstring sddl = L"D:P(A;;GA;;;" + userSid_ + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The first instance of the name, or nothing: a pipe someone made before us is not ours.
  HANDLE pipe =
      CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 64, 64, 0, &attributes);
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return;
  std::thread([pipe, onOpen = std::move(onOpen)] {
    for (;;) {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        Sleep(100);
        continue;
      }
      char request[16] = {};
      DWORD n = 0;
      if (ReadFile(pipe, request, sizeof request - 1, &n, nullptr) &&
          std::string(request, n) == kRequest) {
        onOpen();
        WriteFile(pipe, kAnswer, sizeof kAnswer - 1, &n, nullptr);
        FlushFileBuffers(pipe);
      }
      DisconnectNamedPipe(pipe);
    }
  }).detach();
}

}  // namespace tallybarn
