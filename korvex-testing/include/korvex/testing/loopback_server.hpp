// A tiny HTTP server on 127.0.0.1 and an ephemeral port, started by a test and
// stopped when it goes. Each connection is one request: the handler reads the
// request and writes the raw response through the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <string>
#include <thread>

namespace korvex_testing {

namespace net {
using Socket = std::intptr_t;
inline constexpr Socket NO_SOCKET = -1;
Socket listen_loopback(std::uint16_t& port);
Socket accept(Socket listener);
Socket connect_loopback(std::uint16_t port);
// Received bytes, 0 when the peer closed, negative on error.
long receive(Socket socket, char* buffer, std::size_t size);
// Whether the socket has something to read (or was closed) within `ms`.
bool readable(Socket socket, int ms);
bool send_all(Socket socket, const char* data, std::size_t size);
// Whether the socket can take more bytes (or failed) within `ms`.
bool writable(Socket socket, int ms);
// Sends what the socket takes now without waiting: the count sent, 0 when it
// takes nothing now, negative on error.
long send_some(Socket socket, const char* data, std::size_t size);
void close(Socket socket);
}  // namespace net

struct HttpRequest {
  std::string method;
  std::string path;
  std::string headers;  // the raw header lines
  std::string body;
};

class Connection {
 public:
  Connection(net::Socket socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}
  // Sends `bytes` as the client takes them; false when the client is gone,
  // or when the server stops first (a client that stopped reading without
  // closing never holds the server, and so the test, for good).
  bool send(std::string_view bytes);
  // Waits until the client closes the connection, or the server stops.
  void wait_closed();
  // Sends `head`, then one byte of `filler` every `every`, until the client
  // closes the connection or the server stops: a server that is never done.
  void trickle(std::string_view head, std::chrono::milliseconds every, char filler = 'x');
  // Sends `head`, then chunks of `filler` as fast as the client takes them,
  // until the client closes the connection or the server stops.
  void stream_endless(std::string_view head, char filler = 'x');

 private:
  net::Socket socket_;
  const std::atomic<bool>& stopping_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const HttpRequest&, Connection&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string address(std::string_view path) const;
  // The last request the server read.
  HttpRequest last_request() const;

 private:
  void serve();
  Handler handler_;
  net::Socket listener_ = net::NO_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex last_lock_;
  HttpRequest last_;
  std::thread thread_;
};

// A response with a status, a body and a Content-Length.
std::string response(int status, std::string_view body);

}  // namespace korvex_testing
