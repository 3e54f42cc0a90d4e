// HTTP requests: one blocking request function (WinHTTP on Windows, libcurl on
// Linux) and two thin wrappers. The same function reads local files, so that an
// address in the settings can point at a folder on disk: a "file://" address, or
// any text that does not begin with "http://" or "https://", is read as a file.
// Each call opens and closes its own session; calls on several threads may run
// at once. Every failure is a line for the user; nothing is retried.
//
// Redirects are followed here, the same way on both systems: at most
// MAX_REDIRECTS, only to http and https addresses, and never from https down to
// plain http (the redirect's own answer then stands). A GET's time limit bounds
// the whole request, redirects included, as well as each step, so a server that
// trickles bytes or never ends its body can't hold the caller past it.
#pragma once

#include "korvex/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_platform::http {

// A response: its body (bytes) and its status (200 for a file that was read).
struct HttpResponse {
  std::string body;
  std::uint32_t status = 0;
};

// Asked before every chunk with (bytes so far, total known, total); false cancels.
using ProgressCheck = std::function<bool(std::uint64_t received, bool total_known, std::uint32_t total)>;

// The agent name sent with every request.
inline constexpr std::string_view USER_AGENT = "Korvex/0.1.0";

// The largest body a request accepts unless its caller asks for less (1 GiB).
// Callers that know what they fetch cap each request by its use
// (get_capped), so an endless or oversized answer is refused as soon as it
// passes that cap, and the body held meanwhile never outgrows it.
inline constexpr std::uint64_t BODY_CAP = std::uint64_t{1} << 30;

// One request. Any status with its body is a success here.
korvex::Result<HttpResponse, std::string> request(std::string_view method, std::string_view address,
                                                  std::optional<std::string_view> body,
                                                  std::chrono::nanoseconds time_limit, const ProgressCheck& progress);

// A GET that demands status 200 and gives the body; `time_limit` bounds the
// whole request.
korvex::Result<std::string, std::string> get(std::string_view address, std::chrono::nanoseconds time_limit);
// The same with a body cap of the caller's choosing: a larger body fails with
// too_large_text(address, cap) as soon as it is seen to be larger (a declared
// length over the cap at its first bytes).
korvex::Result<std::string, std::string> get_capped(std::string_view address, std::chrono::nanoseconds time_limit,
                                                    std::uint64_t cap);

// A POST of a JSON body; the status is not judged here. An answer larger
// than `answer_cap` fails as a GET's body does.
korvex::Result<HttpResponse, std::string> post_json(std::string_view address, std::string_view body,
                                                    std::chrono::nanoseconds time_limit,
                                                    std::uint64_t answer_cap = BODY_CAP);

// ---- the pieces of a request, for tests and for the two implementations ----

// Where a network address goes.
struct NetworkTarget {
  bool secure = false;  // "https://"
  std::string server;   // the server name (a trailing colon stays part of it)
  std::uint16_t port = 0;
  std::string path;  // from the first "/" on (query included), or "/"
};

// What an address names: a local file (its path) or a network target.
struct Local {
  std::string path;
};
korvex::Result<NetworkTarget, std::string> parse_network_address(std::string_view address);
std::optional<Local> local_file_of(std::string_view address);

// How many redirects one request follows.
inline constexpr int MAX_REDIRECTS = 10;

// Where a redirect from `from` (a network address) to `location` (the
// Location the server sent: absolute, "//server/path", "/path" or relative)
// leads; none when it must not be followed: another scheme than http or https,
// or https down to http.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location);

// The time limit in milliseconds, capped at the largest signed 32-bit value.
std::uint32_t time_limit_ms(std::chrono::nanoseconds limit);

// request() with a body cap of the caller's choosing (tests).
korvex::Result<HttpResponse, std::string> request_capped(std::string_view method, std::string_view address,
                                                         std::optional<std::string_view> body,
                                                         std::chrono::nanoseconds time_limit,
                                                         const ProgressCheck& progress, std::uint64_t cap);

// The failure texts.
std::string only_reading_text(std::string_view address);                           // "{}: only reading works on files"
std::string cancelled_text(std::string_view address);                              // "{}: cancelled"
std::string server_answered_text(std::string_view address, std::uint32_t status);  // "{}: the server answered {}"
std::string failure_text(std::string_view what, std::string_view error);           // "{}: {}"
std::string connecting_text(std::string_view server);                              // "connecting to {}"
// "{}: more than {}" with the address and size_text(cap): "more than 1 GB".
std::string too_large_text(std::string_view address, std::uint64_t cap = BODY_CAP);
// A size for the user: "{} GB", "{} MB" or "{} KiB" when it is a whole number
// of them, else "{} bytes".
std::string size_text(std::uint64_t bytes);
inline constexpr std::string_view PORT_TOO_LARGE = "number too large to fit in target type";
inline constexpr std::string_view OPEN_FAILED = "WinHttpOpen";
inline constexpr std::string_view OPEN_REQUEST_FAILED = "WinHttpOpenRequest";

}  // namespace korvex_platform::http
