// The names carry the user's SID, so users of one machine never meet, and both the mutex and
// the pipe admit that user alone. The request carries no secret, only the asking session: the
// running program makes the new window's secret itself.
#include "single_instance.h"

#include <sddl.h>
#include <wtsapi32.h>

#include <cstdlib>
#include <thread>

#include "platform/platform.h"
#include "wide.h"

namespace tallybarn {
namespace {

constexpr char kRequest[] = "open ";
constexpr char kOpened[] = "ok\n";
constexpr char kElsewhere[] = "elsewhere ";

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

// This process's logon session. TALLYBARN_SESSION_ID stands in for another session in the
// tests, where Wine has only one.
DWORD currentSession() {
  if (const wchar_t* v = _wgetenv(L"TALLYBARN_SESSION_ID"); v && *v) {
    return static_cast<DWORD>(std::wcstoul(v, nullptr, 10));
  }
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

std::wstring sessionText(DWORD session, WTS_INFO_CLASS what) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  std::wstring out;
  if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) &&
      text) {
    out = text;
  }
  if (text) WTSFreeMemory(text);
  return out;
}

// Where this session is, in the words the user knows: the console, or a remote desktop from
// some computer.
std::string describeSession(DWORD session) {
  std::string where = "会话 " + std::to_string(session);
  const std::wstring station = sessionText(session, WTSWinStationName);
  if (station.rfind(L"RDP", 0) == 0) {
    const std::wstring client = sessionText(session, WTSClientName);
    where += client.empty() ? "，远程桌面" : "，从 " + narrow(client) + " 的远程桌面";
  } else if (!station.empty()) {
    where += "，本机登录";
  }
  return where;
}

// A security descriptor that gives this user alone full access.
PSECURITY_DESCRIPTOR userOnly(const std::wstring& sid) {
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return nullptr;
  }
  return descriptor;
}

}  // namespace

SingleInstance::SingleInstance() : userSid_(currentUserSid()), session_(currentSession()) {
  // Pipe names are machine-wide already; Global\ makes the mutex so too, so a second logon
  // of the same user finds the first.
  pipeName_ = L"\\\\.\\pipe\\TallyBarn-" + userSid_;
  PSECURITY_DESCRIPTOR descriptor = userOnly(userSid_);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  mutex_ = CreateMutexW(descriptor ? &attributes : nullptr, FALSE,
                        (L"Global\\TallyBarn-" + userSid_).c_str());
  const DWORD err = GetLastError();
  if (descriptor) LocalFree(descriptor);
  // Without the mutex (refused access: someone else made the name) the pipe, which only the
  // first instance of its name may make, still keeps a second program from starting.
  first_ = mutex_ == nullptr ? err != ERROR_ACCESS_DENIED : err != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

SingleInstance::Answer SingleInstance::askToOpen() const {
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
    const std::string request = kRequest + std::to_string(session_) + "\n";
    DWORD n = 0;
    char reply[512] = {};
    Answer answer;
    if (WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &n, nullptr) &&
        ReadFile(pipe, reply, sizeof reply - 1, &n, nullptr)) {
      const std::string text(reply, n);
      if (text == kOpened) {
        answer.kind = Answer::Kind::kOpened;
      } else if (text.rfind(kElsewhere, 0) == 0 && text.back() == '\n') {
        answer.kind = Answer::Kind::kElsewhere;
        answer.where = text.substr(sizeof kElsewhere - 1, text.size() - sizeof kElsewhere);
      }
    }
    CloseHandle(pipe);
    return answer;
  }
  return {};
}

std::string SingleInstance::listen(std::function<void()> onOpen) {
  // Full access for this user alone; nobody else, and no other machine, may open the pipe.
  PSECURITY_DESCRIPTOR descriptor = userOnly(userSid_);
  if (!descriptor) return platform::errorText(static_cast<int>(GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The first instance of the name, or nothing: a pipe someone made before us is not ours.
  HANDLE pipe =
      CreateNamedPipeW(pipeName_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, 512, 512, 0, &attributes);
  const DWORD err = GetLastError();
  LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return platform::errorText(static_cast<int>(err));
  const std::string elsewhere = kElsewhere + describeSession(session_) + "\n";
  std::thread([pipe, session = session_, elsewhere, onOpen = std::move(onOpen)] {
    for (;;) {
      if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
        Sleep(100);
        continue;
      }
      char request[64] = {};
      DWORD n = 0;
      if (ReadFile(pipe, request, sizeof request - 1, &n, nullptr)) {
        const std::string text(request, n);
        if (text.rfind(kRequest, 0) == 0 && text.back() == '\n') {
          const DWORD asking =
              static_cast<DWORD>(std::strtoul(text.c_str() + sizeof kRequest - 1, nullptr, 10));
          // A window opened here would land on a screen the asking user is not looking at.
          const std::string reply = asking == session ? kOpened : elsewhere;
          if (asking == session) onOpen();
          WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &n, nullptr);
          FlushFileBuffers(pipe);
        }
      }
      DisconnectNamedPipe(pipe);
    }
  }).detach();
  return "";
}

}  // namespace tallybarn
