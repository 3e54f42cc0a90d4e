// The network part of one HTTP request, done by each system's implementation.
#pragma once

#include "korvex/win/http.hpp"

namespace korvex_win::http {

struct Transfer {
  std::string_view method;
  std::string_view address;  // the whole address, for failure texts
  const NetworkTarget& target;
  std::optional<std::string_view> body;
  std::uint32_t time_limit_ms;  // for each step: resolve, connect, send, receive
  const ProgressCheck& progress;
  std::uint64_t cap;  // a body larger than this fails
};

korvex::Result<HttpResponse, std::string> perform(const Transfer& transfer);

}  // namespace korvex_win::http
