// Addresses come from settings, hubs and feeds: splitting any text into a file
// path or a server, port and path must never crash, and the shell's parameter
// quoting must read back as the arguments it was given.
#include "korvex/platform/network/http.hpp"
#include "korvex/platform/processes/process.hpp"

#include "../tests/support/command_line.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto local = korvex_platform::http::local_file_of(text)) {
    if (local->path.size() > text.size()) std::abort();
  } else {
    auto target = korvex_platform::http::parse_network_address(text);
    if (target && (target->path.empty() || target->path[0] != '/')) std::abort();
  }

  // Arguments split at zero bytes; empty ones stay.
  std::vector<std::string> args;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!text.empty()) args.push_back(current);
  // Arguments made only of blanks and tabs are quoted, so they read back too.
  if (korvex_platform::testing::parse_like_windows(korvex_platform::process::shell_parameters(args)) != args)
    std::abort();
  return 0;
}
