#include "korvex/protocol/names.hpp"

#include <algorithm>
#include <cstring>

namespace korvex_protocol {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// Decodes with the "maximal subpart" rule: each maximal prefix of a valid
// sequence that cannot be completed becomes one U+FFFD, and the byte that broke
// it is looked at again.
std::string text_from_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2; lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2; hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3; lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3; hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      const unsigned char c = s[j];
      const unsigned char l = got == 0 ? lo : 0x80;
      const unsigned char h = got == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

std::string text_from_bytes(std::span<const std::uint8_t> bytes) {
  return text_from_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace names {

std::string_view truncate_utf8(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t cut = n;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

void write_fixed(std::span<std::uint8_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  const std::string_view cut = truncate_utf8(text, field.size());
  if (!cut.empty()) std::memcpy(field.data(), cut.data(), cut.size());
}

std::string read_fixed(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return text_from_bytes(field.first(static_cast<std::size_t>(end - field.begin())));
}

std::string channel_name(std::string_view game_id, std::uint32_t host_pid) {
  std::string name = "Local\\Korvex_Ch_";
  name += game_id;
  name += '_';
  name += std::to_string(host_pid);
  return name;
}

std::string posix_object_name(std::string_view windows_name) {
  constexpr std::string_view kLocal = "Local\\";
  if (windows_name.substr(0, kLocal.size()) == kLocal) windows_name.remove_prefix(kLocal.size());
  std::string name = "/";
  for (char c : windows_name) name += (c == '\\' || c == '/') ? '_' : c;
  return name;
}

}  // namespace names
}  // namespace korvex_protocol
