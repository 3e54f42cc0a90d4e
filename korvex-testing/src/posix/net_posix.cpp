// The loopback server's sockets on Linux (BSD sockets and poll).
#include "korvex/testing/loopback_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvex_testing::net {

namespace {
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

Socket listen_loopback(std::uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return NO_SOCKET;
  // Port 0 lets the kernel pick a free port. getsockname then writes the chosen one back into
  // address, so port changes only on success.
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(s);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return s;
}

Socket accept(Socket listener) {
  int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return s < 0 ? NO_SOCKET : s;
}

Socket connect_loopback(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return NO_SOCKET;
  sockaddr_in address = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return NO_SOCKET;
  }
  return s;
}

// Returns after one successful recv, which may bring fewer bytes than size; 0 means the peer ended
// its side, -1 an error.
long receive(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool send_all(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE, which by default ends
    // the process. A send may take only part: if 4 of 10 bytes go, data moves on by 4 and 6
    // remain.
    ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writable(Socket socket, int ms) {
  pollfd entry{static_cast<int>(socket), POLLOUT, 0};
  return ::poll(&entry, 1, ms) > 0;
}

long send_some(Socket socket, const char* data, std::size_t size) {
  for (;;) {
    // MSG_DONTWAIT applies to this one call, so the socket's own mode stays as it was. A full send
    // buffer gives 0, other errors -1.
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return static_cast<long>(n);
  }
}

bool readable(Socket socket, int ms) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&entry, 1, ms) > 0;
}

void close(Socket socket) { ::close(static_cast<int>(socket)); }

}  // namespace korvex_testing::net
