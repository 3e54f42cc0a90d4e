// The shared part of HTTP requests: telling files from network addresses,
// reading files, splitting addresses, the time limit and the wrappers. The
// network transfer itself is in win/http.cpp (WinHTTP) and posix/http.cpp (libcurl).
#include "korvex/platform/fail.hpp"
#include "korvex/platform/network/http.hpp"

#include "network/http_transfer.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"
#include "platform.hpp"

#include <algorithm>
#include <limits>

namespace korvex_platform::http {

using korvex::Result;

std::string only_reading_text(std::string_view address) {
  return std::string(address) + ": only reading works on files";
}
std::string cancelled_text(std::string_view address) { return std::string(address) + ": cancelled"; }
// Picks the largest unit that divides the size exactly, so the text never rounds: 3145728 is "3
// MB", 2048 is "2 KiB", and 1536 stays "1536 bytes". Zero is kept out of the units because it
// divides by each of them.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t KIB = 1024, MIB = KIB << 10, GIB = MIB << 10;
  if (bytes != 0 && bytes % GIB == 0) return std::to_string(bytes / GIB) + " GB";
  if (bytes != 0 && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MB";
  if (bytes != 0 && bytes % KIB == 0) return std::to_string(bytes / KIB) + " KiB";
  return std::to_string(bytes) + " bytes";
}
std::string too_large_text(std::string_view address, std::uint64_t cap) {
  return std::string(address) + ": more than " + size_text(cap);
}
std::string server_answered_text(std::string_view address, std::uint32_t status) {
  return std::string(address) + ": the server answered " + std::to_string(status);
}
std::string failure_text(std::string_view what, std::string_view error) {
  return std::string(what) + ": " + std::string(error);
}
std::string connecting_text(std::string_view server) { return "connecting to " + std::string(server); }

namespace {

// Decodes "%20" alone; other escapes stay as written, so "a%20b%25" becomes "a b%25".
std::string decode_spaces(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 3, "%20") == 0) {
      out += ' ';
      // Two more characters, with the loop's own step making three. A cut-off "%2" at the end
      // doesn't match and is copied.
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Sorts an address by its prefix: nothing returned means the network, anything else is a file. An
// address without one of these prefixes is taken as a path exactly as given, with no "%20"
// decoded.
std::optional<Local> local_file_of(std::string_view address) {
  if (address.starts_with("file:///")) {
    // Windows paths begin with their drive (file:///C:/x is C:/x); Linux paths
    // keep their root (file:///tmp/x is /tmp/x).
    return Local{decode_spaces(address.substr(platform::uses_backslash_paths() ? 8 : 7))};
  }
  if (address.starts_with("file://")) return Local{decode_spaces(address.substr(7))};
  if (address.starts_with("http://") || address.starts_with("https://")) return std::nullopt;
  return Local{std::string(address)};
}

Result<NetworkTarget, std::string> parse_network_address(std::string_view address) {
  NetworkTarget target;
  target.secure = address.starts_with("https://");
  std::string_view rest = address.substr(target.secure ? 8 : 7);
  std::size_t slash = rest.find('/');
  std::string_view server = rest.substr(0, slash);
  target.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  target.port = target.secure ? 443 : 80;
  target.server = std::string(server);
  std::size_t colon = server.rfind(':');
  // What follows the last colon is a port only if it is all digits. "[::1]" ends in "1]", so it
  // stays whole with the default port, while "[::1]:8080" gives server "[::1]" and port 8080.
  if (colon != std::string_view::npos && all_digits(server.substr(colon + 1))) {
    std::uint32_t port = 0;
    for (char c : server.substr(colon + 1)) {
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so a long run of digits can't overflow: the number never gets
      // beyond 65535 * 10 + 9 before it is refused.
      if (port > 65535) return fail(std::string(PORT_TOO_LARGE));
    }
    target.port = static_cast<std::uint16_t>(port);
    target.server = std::string(server.substr(0, colon));
  }
  return target;
}

// Turns a limit into whole milliseconds, where 0 stands for no limit: 1.5 s gives 1 * 1000 + 500 =
// 1500. The result stays within a signed 32-bit number.
std::uint32_t time_limit_ms(std::chrono::nanoseconds limit) {
  constexpr std::int64_t MOST = std::numeric_limits<std::int32_t>::max();
  if (limit.count() <= 0) return 0;
  std::int64_t seconds = limit.count() / 1000000000;
  std::int64_t millis = (limit.count() % 1000000000) / 1000000;
  if (seconds > MOST / 1000) return static_cast<std::uint32_t>(MOST);
  std::int64_t total = seconds * 1000 + millis;
  // The test on seconds alone lets 2147483 s through, and 999 ms on top make 2147483999, above the
  // maximum of 2147483647, so the sum is capped too.
  return static_cast<std::uint32_t>(std::min(total, MOST));
}

namespace {

// `prefix` must be given in lower case, because only `text` is lowered before the comparison.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (korvex_base::text::ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

bool is_redirect(std::uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request as it runs: one transfer per hop, the deadline shared by all.
Result<HttpResponse, std::string> run(std::string_view method, std::string_view address,
                                      std::optional<std::string_view> body, std::chrono::nanoseconds time_limit,
                                      std::optional<Clock::time_point> deadline, const ProgressCheck& progress,
                                      std::uint64_t cap) {
  if (auto local = local_file_of(address)) {
    if (method != "GET") return fail(only_reading_text(address));
    auto read = files::read_at_most(files::path_from_utf8(local->path), cap);
    // Two failures are told apart here: the outer result is a read that failed, the empty inner
    // value a file larger than `cap`.
    if (!read) return fail(failure_text(local->path, read.error()));
    if (!*read) return fail(too_large_text(address, cap));
    auto& bytes = *read;
    std::uint64_t size = bytes->size();
    std::uint32_t total = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
    // A file reports its progress once, after it has been read whole. The total is capped at 32
    // bits while the size is passed in full; a false answer discards the bytes.
    if (progress && !progress(size, true, total)) return fail(cancelled_text(address));
    return HttpResponse{std::move(*bytes), 200};
  }
  // `current` and `current_method` change from hop to hop, while `address` stays what the caller
  // gave, so failure texts name the address that was asked for.
  std::string current(address);
  std::string current_method(method);
  for (int hop = 0;; ++hop) {
    auto target = parse_network_address(current);
    if (!target) return fail(target.error());
    // Transfer only refers to these locals and copies none of the text, so they must outlive
    // perform. They are changed only after it has returned.
    Transfer transfer{current_method, address, *target, body, time_limit_ms(time_limit), deadline, progress, cap};
    auto answer = perform(transfer);
    if (!answer) return fail(std::move(answer).error());
    const std::uint32_t status = answer->response.status;
    // Hops count from 0, so at most MAX_REDIRECTS redirects are followed, with one transfer more
    // than that. Past the limit, or without a Location, the caller gets the redirect answer
    // itself, not an error.
    if (!is_redirect(status) || answer->location.empty() || hop == MAX_REDIRECTS) return std::move(answer->response);
    // Resolved against the address of this hop, not the first one, as a relative Location refers
    // to the server that sent it.
    auto next = redirect_target(current, answer->location);
    if (!next) return std::move(answer->response);
    current = std::move(*next);
    // 301, 302 and 303 go on as a GET without the body; 307 and 308 keep both.
    if (status <= 303 && current_method != "HEAD") {
      current_method = "GET";
      body.reset();
    }
  }
}

}  // namespace

// Builds the full address a Location points to, or nothing if it must not be followed; run then
// hands back the redirect answer. `from` must be a full http or https address.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location) {
  const bool from_secure = from.starts_with("https://");
  const std::string_view scheme = from_secure ? "https://" : "http://";
  const std::string_view rest = from.substr(scheme.size());
  const std::string_view server = rest.substr(0, rest.find('/'));
  std::string next;
  if (starts_with_ascii_nocase(location, "https://")) {
    next = "https://" + std::string(location.substr(8));
  } else if (starts_with_ascii_nocase(location, "http://")) {
    next = "http://" + std::string(location.substr(7));
  } else if (location.starts_with("//")) {
    next = std::string(scheme) + std::string(location.substr(2));
  } else if (location.starts_with("/")) {
    next = std::string(scheme) + std::string(server) + std::string(location);
  } else {
    // Any other scheme ("file:", "ftp:") is never followed; a plain name is
    // relative to the folder of the current path.
    const std::size_t colon = location.find(':');
    // A colon marks a scheme only before the first "/", "?" or "#": "ftp:x" is refused, "a/b:c" is
    // a relative path.
    if (colon != std::string_view::npos && colon < location.find_first_of("/?#")) return std::nullopt;
    std::string_view path = rest.substr(server.size());
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(0, path.rfind('/') + 1);
    next = std::string(scheme) + std::string(server) + (path.empty() ? "/" : std::string(path)) + std::string(location);
  }
  // A request that began on https never goes on over plain http, whichever branch built the
  // address.
  if (from_secure && !next.starts_with("https://")) return std::nullopt;
  return next;
}

// Sets no deadline for the whole request: `time_limit` holds for each step, so a long transfer
// that keeps moving may take longer in total.
Result<HttpResponse, std::string> request_capped(std::string_view method, std::string_view address,
                                                 std::optional<std::string_view> body,
                                                 std::chrono::nanoseconds time_limit, const ProgressCheck& progress,
                                                 std::uint64_t cap) {
  return run(method, address, body, time_limit, std::nullopt, progress, cap);
}

Result<HttpResponse, std::string> request(std::string_view method, std::string_view address,
                                          std::optional<std::string_view> body, std::chrono::nanoseconds time_limit,
                                          const ProgressCheck& progress) {
  return request_capped(method, address, body, time_limit, progress, BODY_CAP);
}

std::uint32_t step_limit_ms(const Transfer& transfer) {
  if (!transfer.deadline) return transfer.time_limit_ms;
  // Rounded up, so a remainder of 1200.3 ms counts as 1201. The floor of 1 below matters because 0
  // would mean no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*transfer.deadline - Clock::now()).count();
  if (left <= 1) return 1;
  // Without a step limit the deadline alone counts, kept within the signed 32-bit range.
  if (transfer.time_limit_ms == 0) return static_cast<std::uint32_t>(std::min<std::int64_t>(left, INT32_MAX));
  return static_cast<std::uint32_t>(std::min<std::int64_t>(left, transfer.time_limit_ms));
}

bool past_deadline(const Transfer& transfer) { return transfer.deadline && Clock::now() >= *transfer.deadline; }

namespace {
// A progress check answers true to go on, so this one lets each transfer run to its end.
bool never_cancel(std::uint64_t, bool, std::uint32_t) { return true; }
}  // namespace

// Unlike request_capped, this bounds the request as a whole: the same limit serves each step and,
// as a deadline fixed once here, all hops together.
Result<std::string, std::string> get_capped(std::string_view address, std::chrono::nanoseconds time_limit,
                                            std::uint64_t cap) {
  // No limit (zero or less) stays no limit; a limit beyond a year is a year.
  std::optional<Clock::time_point> deadline;
  if (time_limit.count() > 0) {
    // The cap of a year keeps the sum with the current time from overflowing when a caller passes
    // a huge limit.
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::min(time_limit, std::chrono::nanoseconds(std::chrono::hours(24 * 365))));
  }
  auto response = run("GET", address, std::nullopt, time_limit, deadline, never_cancel, cap);
  if (!response) return fail(std::move(response).error());
  // Only 200 counts as success. A redirect that run did not follow also ends here, as a failure
  // that names its status.
  if (response->status != 200) return fail(server_answered_text(address, response->status));
  return std::move(response->body);
}

Result<std::string, std::string> get(std::string_view address, std::chrono::nanoseconds time_limit) {
  return get_capped(address, time_limit, BODY_CAP);
}

// Returns the answer whatever its status, unlike get, so the caller must look at `status` itself.
// `answer_cap` limits the answer, not the body sent.
Result<HttpResponse, std::string> post_json(std::string_view address, std::string_view body,
                                            std::chrono::nanoseconds time_limit, std::uint64_t answer_cap) {
  return request_capped("POST", address, body, time_limit, never_cancel, answer_cap);
}

}  // namespace korvex_platform::http
