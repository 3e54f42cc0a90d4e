// A path that isn't Unicode in the system's own units, for the tests of
// records that refuse to write one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvex_records::testing {

// A path that isn't Unicode in the system's own units: a byte that is no
// UTF-8 on Linux, an unpaired surrogate on Windows.
inline std::filesystem::path non_unicode_path() {
  using Unit = std::filesystem::path::value_type;
  std::basic_string<Unit> units;
  for (char c : std::string_view("/x/")) units.push_back(Unit(c));
  units.push_back(static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800));
  for (char c : std::string_view(".png")) units.push_back(Unit(c));
  return std::filesystem::path(units);
}

}  // namespace korvex_records::testing
