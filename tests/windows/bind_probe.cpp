// bind_probe.exe PORT: another local program, without privilege, trying to take the program's
// door: it binds 127.0.0.1:PORT with SO_REUSEADDR, which on Windows lets a socket share an
// address another socket listens on unless that one is exclusive. Prints "bound" (exit 0) or
// "refused <WSA error>" (exit 1).
//
// bind_probe.exe --shared: the same against a listener of its own with what cpp-httplib's
// default options come to on Windows (SO_REUSEADDR; the SO_EXCLUSIVEADDRUSE it sets after it
// is refused there): prints whether this system lets such a door be taken, which tells what
// the refusal above shows here.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

SOCKET tcp() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void option(SOCKET s, int name) {
  BOOL yes = TRUE;
  setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Answers 0 when bound, else the WSA error.
int take(int port) {
  SOCKET s = tcp();
  option(s, SO_REUSEADDR);
  const sockaddr_in a = loopback(port);
  const int err =
      bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : WSAGetLastError();
  closesocket(s);
  return err;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (argc == 2 && std::wcscmp(argv[1], L"--shared") == 0) {
    SOCKET door = tcp();
    option(door, SO_REUSEADDR);
    sockaddr_in a = loopback(0);
    int size = sizeof a;
    bind(door, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    listen(door, 4);
    getsockname(door, reinterpret_cast<sockaddr*>(&a), &size);
    const int err = take(ntohs(a.sin_port));
    std::printf(err == 0 ? "bound\n" : "refused %d\n", err);
    return err == 0 ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bind_probe PORT | --shared\n");
    return 2;
  }
  const int err = take(static_cast<int>(std::wcstol(argv[1], nullptr, 10)));
  std::printf(err == 0 ? "bound\n" : "refused %d\n", err);
  return err == 0 ? 0 : 1;
}
