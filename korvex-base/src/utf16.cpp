// UTF-16 conversion: UTF-8 decoded by the codec (ill-formed bytes become
// U+FFFD) into code units with surrogate pairs, and code units back into
// UTF-8 (a lone surrogate becomes U+FFFD).
#include "korvex/base/utf16.hpp"

#include "korvex/base/utf8.hpp"

namespace korvex_base::utf16 {

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Decoded d = utf8::decode(text, i);
    i += d.length;
    char32_t c = d.code_point;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      utf8::append(out, combine(u, units[++i]));
    } else {
      utf8::append(out, u);  // an unpaired surrogate comes out as U+FFFD
    }
  }
  return out;
}

}  // namespace korvex_base::utf16
