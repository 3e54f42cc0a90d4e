// The loopback HTTP server: one thread accepts, reads each request and hands
// it to the test's handler with the connection to answer through.
#include "korvex/testing/loopback_server.hpp"

#include <cstdlib>

namespace korvex_testing {

// Waits in steps of 50 ms, so that a client that stops reading can't keep the server from
// stopping. A partial send drops what went out and goes round again; false means an error or a
// stopping server, perhaps with part of the bytes sent.
bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    if (!net::writable(socket_, 50)) continue;
    const long sent = net::send_some(socket_, bytes.data(), bytes.size());
    if (sent < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// What the client still sends is read and dropped; only its closing, a failed receive or the
// server's stopping ends the wait.
void Connection::wait_closed() {
  char buffer[4096];
  while (!stopping_) {
    if (net::readable(socket_, 50) && net::receive(socket_, buffer, sizeof buffer) <= 0) return;
  }
}

// The wait for readability is also the pause between fillers, so bytes from the client cut it
// short. `stopping_` is looked at once per pause, so a long `every` can hold up the server's
// destructor as long.
void Connection::trickle(std::string_view head, std::chrono::milliseconds every, char filler) {
  if (!send(head)) return;
  char buffer[4096];
  const int wait_ms = static_cast<int>(every.count());
  while (!stopping_) {
    if (net::readable(socket_, wait_ms) && net::receive(socket_, buffer, sizeof buffer) <= 0) return;
    if (!send(std::string_view(&filler, 1))) return;
  }
}

void Connection::stream_endless(std::string_view head, char filler) {
  if (!send(head)) return;
  const std::string chunk(64 * 1024, filler);
  while (!stopping_) {
    if (!send(chunk)) return;
  }
}

// The thread starts last, once the listener it accepts on is there.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = net::listen_loopback(port_);
  if (listener_ == net::NO_SOCKET) std::abort();
  thread_ = std::thread([this] { serve(); });
}

// The order matters: `stopping_` is set before the connection wakes the thread, so that serve sees
// it, and the listener is closed only after the join, as the thread uses it until then.
LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  net::Socket wake = net::connect_loopback(port_);  // ends the accept() the thread waits in
  thread_.join();
  if (wake != net::NO_SOCKET) net::close(wake);
  net::close(listener_);
}

std::string LoopbackServer::address(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

HttpRequest LoopbackServer::last_request() const {
  std::lock_guard guard(last_lock_);
  return last_;
}

// Takes one client at a time and one request from each. The handler runs on this thread, so the
// next client waits until it returns.
void LoopbackServer::serve() {
  while (!stopping_) {
    net::Socket client = net::accept(listener_);
    if (client == net::NO_SOCKET) continue;
    if (stopping_) {
      net::close(client);
      break;
    }
    std::string data;
    char buffer[65536];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      long n = net::receive(client, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      // Searches all the data so far, as the blank line may arrive split between two receives.
      header_end = data.find("\r\n\r\n");
    }
    if (header_end == std::string::npos) {
      net::close(client);
      continue;
    }
    HttpRequest request;
    std::size_t line_end = data.find("\r\n");
    std::string line = data.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6: the method is the first 3 characters, the
    // path the 2 from position 4.
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    request.method = line.substr(0, first);
    request.path = line.substr(first + 1, second - first - 1);
    request.headers = data.substr(line_end + 2, header_end - line_end - 2);
    std::size_t length = 0;
    for (std::string_view name : {"Content-Length:", "content-length:"}) {
      std::size_t at = request.headers.find(name);
      if (at != std::string::npos) length = std::strtoul(request.headers.c_str() + at + name.size(), nullptr, 10);
    }
    // The last receive may have brought part of the body along with the headers. The loop fetches
    // the rest; a client that closes early leaves the body shorter than `length`.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
      long n = net::receive(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard guard(last_lock_);
      // Stored before the handler runs, so last_request already gives this request while it is
      // being answered.
      last_ = request;
    }
    Connection connection(client, stopping_);
    handler_(request, connection);
    // The socket is closed as soon as the handler returns, so a handler must finish its answer
    // before that and not keep the connection.
    net::close(client);
  }
}

// Announces the close that serve makes after each answer. "X" only fills the place of the reason
// phrase.
std::string response(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

}  // namespace korvex_testing
