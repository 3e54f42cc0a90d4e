// The loopback server's sockets on Windows (Winsock, started once).
#include "korvex/testing/loopback_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace korvex_testing::net {

namespace {
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

Socket listen_loopback(std::uint16_t& port) {
  startup();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  // Port 0 asks the system for a free port, which getsockname reads back after the bind.
  sockaddr_in address = loopback(0);
  int size = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::closesocket(s);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(s);
}

Socket accept(Socket listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? NO_SOCKET : static_cast<Socket>(s);
}

Socket connect_loopback(std::uint16_t port) {
  startup();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return NO_SOCKET;
  sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return NO_SOCKET;
  }
  return static_cast<Socket>(s);
}

long receive(Socket socket, char* buffer, std::size_t size) {
  // recv takes its length as an int, so one call asks for at most 1 << 30 bytes; a larger size
  // only means a shorter read.
  int n = ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool send_all(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    // The cap keeps the length within an int, and the loop covers the rest: a size of 3 << 30
    // needs at least three passes.
    int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n == SOCKET_ERROR || n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writable(Socket socket, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(socket), &set);
  // This copy is watched for exceptional conditions, so one of those also ends the wait with true,
  // not only room to send.
  fd_set failed = set;
  // A timeval holds seconds and microseconds: 1500 ms becomes 1 s and 500000 microseconds.
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument, so 0 will do.
  return ::select(0, nullptr, &set, &failed, &wait) > 0;
}

long send_some(Socket socket, const char* data, std::size_t size) {
  // The non-blocking mode is set on the socket, not on the single send, so it covers other uses of
  // the same socket until it is switched back below.
  u_long nonblocking = 1;
  if (::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonblocking) != 0) return -1;
  const int n = ::send(static_cast<SOCKET>(socket), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  // The error is read before the second ioctlsocket, which could replace it.
  const bool would_block = n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  // Blocking mode returns here whatever the send gave, because send_all treats a send that would
  // block as a failure.
  nonblocking = 0;
  ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &nonblocking);
  if (would_block) return 0;
  return n == SOCKET_ERROR ? -1 : n;
}

bool readable(Socket socket, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(socket), &set);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &wait) > 0;
}

void close(Socket socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace korvex_testing::net
