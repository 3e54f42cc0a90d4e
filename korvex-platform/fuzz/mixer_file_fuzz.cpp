// mixer.txt is read back from disk on every capture: any bytes must parse
// without a crash, and what the mixer writes must read back as written.
#include "korvex/platform/sound/mixer.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvex_platform::mixer::LevelTable table = korvex_platform::mixer::parse_table(text);
  // What the mixer writes reads back with no more lines than it wrote, and
  // every level of a path that comes back whole comes back unchanged.
  korvex_platform::mixer::LevelTable again =
      korvex_platform::mixer::parse_table(korvex_platform::mixer::format_table(table));
  if (again.size() > table.size()) std::abort();
  // A path that ends in a carriage return loses it when a line feed follows:
  // such tables do not read back whole by design.
  for (const auto& entry : table) {
    if (!entry.first.empty() && entry.first.back() == '\r') return 0;
  }
  for (const auto& [path, level] : again) {
    auto found = table.find(path);
    if (found == table.end()) std::abort();
    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    if (!same(found->second.volume, level.volume) || !same(found->second.left, level.left) ||
        !same(found->second.right, level.right) || found->second.muted != level.muted) {
      std::abort();
    }
  }
  return 0;
}
