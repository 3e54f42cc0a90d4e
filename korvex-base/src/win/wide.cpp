// Windows: the wide strings of the system calls as UTF-16, converted through
// the codec's UTF-16 forms (wchar_t is a UTF-16 code unit there).
#include "korvex/base/wide.hpp"

#include "korvex/base/utf16.hpp"

namespace korvex_base::utf16 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view units) {
  return to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

}  // namespace korvex_base::utf16
