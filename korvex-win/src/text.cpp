/*
 * Compares, lowers and trims text, leaving the Unicode lower-casing to the platform layer.
 */
#include "korvex/win/text.hpp"

#include "platform.hpp"

namespace korvex_win::text {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters fall outside A to Z and stay as they are.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) { return platform::to_lower(text); }

// The result points into the caller's characters, so it must not outlive them.
std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    char c = text.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace korvex_win::text
