// The UTF-8 codec and the UTF-16 conversion on any bytes: the functions agree
// with one another and never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/base/utf16.hpp"
#include "korvex/base/utf8.hpp"

namespace utf8 = korvex_base::utf8;
namespace utf16 = korvex_base::utf16;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = utf8::is_valid(bytes);
  const auto bad = utf8::first_invalid(bytes);
  if (valid == bad.has_value()) std::abort();
  if (bad && (*bad >= size || !utf8::is_valid(bytes.substr(0, *bad)))) std::abort();

  const std::string text = utf8::lossy(bytes);
  if (!utf8::is_valid(text)) std::abort();
  if (valid != (text == bytes)) std::abort();

  // UTF-16 takes the same replacements as the lossy decoding, and back.
  if (utf16::to_utf8(utf16::from_utf8(bytes)) != text) std::abort();

  // Stepping and appending rebuild valid text; every step moves.
  std::string rebuilt;
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++count) {
    const std::size_t before = i;
    utf8::append(rebuilt, utf8::next_code_point(bytes, i));
    if (i <= before || i > bytes.size()) std::abort();
  }
  if (count != utf8::count_code_points(bytes)) std::abort();
  if (valid && rebuilt != bytes) std::abort();

  // The bytes read as UTF-16 units, whatever they are.
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string from_units = utf16::to_utf8(units);
  if (!utf8::is_valid(from_units)) std::abort();
  return 0;
}
