// A kit's answer is a peer's text: however it reads, `game` must print lines
// or the "isn't JSON" error, and `router check --live` must make its check
// lines (or none), never crash or hang. The first byte picks the question's
// command word (and, with its high bit, --detailed); the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/cli/game/game_command.hpp"
#include "korvex/cli/check_report/check_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view COMMANDS[] = {"info", "classes", "objects", "inspect",
                                                  "find", "test",    "lua",     "other"};
  if (size == 0) return 0;
  const std::string_view command = COMMANDS[data[0] % 8];
  const bool detailed = (data[0] & 0x80) != 0;
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  auto lines = korvex_cli::kit_answer_lines(command, answer, detailed);
  if (!lines && !lines.error().starts_with("the kit's answer isn't JSON: ")) std::abort();
  for (const korvex_cli::CheckLine& line : korvex_cli::live_answer_lines(answer)) {
    if (!line.what.starts_with("live: ")) std::abort();
  }
  return 0;
}
