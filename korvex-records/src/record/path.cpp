// The UTF-8 text of a path for the records that hold paths. A path is bytes
// on Linux and UTF-16 units on Windows; either converts only when it is
// Unicode, so that a record never holds a name that reads back as another.
#include <string>

#include "korvex/base/utf16.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record::detail {
namespace {

// Each system uses one of the two.
[[maybe_unused]] std::optional<std::string> utf8_of(const std::string& bytes) {
  if (!korvex_base::utf8::is_valid(bytes)) return std::nullopt;
  return bytes;
}

[[maybe_unused]] std::optional<std::string> utf8_of(const std::wstring& wide) {
  const std::u16string units(wide.begin(), wide.end());
  std::string text = korvex_base::utf16::to_utf8(units);
  // An unpaired surrogate became U+FFFD, so the text no longer reads back.
  if (korvex_base::utf16::from_utf8(text) != units) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) { return utf8_of(path.native()); }

}  // namespace korvex_records::record::detail
