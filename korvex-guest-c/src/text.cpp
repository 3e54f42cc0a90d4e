// The C SDK's texts at its edge: C strings taken in only as valid UTF-8, and
// texts handed out without embedded NUL bytes.
#include "text.hpp"

#include <cstring>

#include "korvex/base/utf8.hpp"

namespace korvex_guest_c {

std::string from_c(const char* text) {
  if (text == nullptr) return {};
  std::string_view view(text, std::strlen(text));
  if (!korvex_base::utf8::is_valid(view)) return {};
  return std::string(view);
}

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

}  // namespace korvex_guest_c
