// The network part of one HTTP request, done by each system's implementation,
// and what both share: the whole-request deadline and its failure text.
// Redirects are not followed by the implementations: they hand the answer and
// its Location back, and the shared code decides whether to follow.
#pragma once

#include "korvex/platform/error.hpp"
#include "korvex/platform/network/http.hpp"

#include <chrono>
#include <optional>

namespace korvex_platform::http {

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::string_view method;
  std::string_view address;  // the caller's address, for failure texts
  const NetworkTarget& target;
  std::optional<std::string_view> body;
  std::uint32_t time_limit_ms;                // for each step: resolve, connect, send, receive
  std::optional<Clock::time_point> deadline;  // for the whole request, redirects included
  const ProgressCheck& progress;
  std::uint64_t cap;  // a body larger than this fails
};

// What came back: the answer, and for a redirect its Location as the server
// wrote it (empty when there is none).
struct Answer {
  HttpResponse response;
  std::string location;
};

korvex::Result<Answer, std::string> perform(const Transfer& transfer);

// WinHTTP's own text for a request that ran out of time, so both systems say the same.
inline WindowsError timed_out_error() { return WindowsError{0x80072EE2, std::string("The operation timed out")}; }

// Milliseconds left before the deadline (at least 1, so that a step never
// waits without limit), capped at `step_ms`; `step_ms` without a deadline.
std::uint32_t step_limit_ms(const Transfer& transfer);
bool past_deadline(const Transfer& transfer);

}  // namespace korvex_platform::http
