// Trimming and case folding: the ASCII forms on bytes, the Unicode forms on
// code points decoded here, with utf8proc's character data.
#include "korvex/base/text.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "korvex/base/utf8.hpp"

namespace korvex_base::text {
namespace {

// A byte no trimming takes away: visible ASCII. Lines that begin and end with
// one, as nearly all do, need no decoding.
bool visible_ascii(char c) { return c > ' ' && c < 0x7F; }

// Where the White_Space at the start of `text` ends.
std::size_t white_space_start_end(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Decoded d = utf8::decode(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  return begin;
}

// Where the White_Space at the end of `text` begins, never before `begin`.
std::size_t white_space_end_start(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Decoded d = utf8::decode(text, start);
    if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) break;
    end = start;
  }
  return end;
}

// `ascii` maps the ASCII letters as `map` does, without a lookup of their data.
template <class Map, class Ascii>
std::string map_case(std::string_view text, Map map, Ascii ascii) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += ascii(text[i++]);
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    if (d.valid) {
      utf8::append(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(d.code_point))));
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace

std::string_view trim(std::string_view text, std::string_view blanks) {
  return trim_end(trim_start(text, blanks), blanks);
}

std::string_view trim_start(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_end(std::string_view text, std::string_view blanks) {
  const std::size_t last = text.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool is_white_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;  // the controls White_Space names
  if (cp > 0x10FFFF) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_white_space(std::string_view text) {
  if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
  const std::size_t begin = white_space_start_end(text);
  return text.substr(begin, white_space_end_start(text, begin) - begin);
}

std::string_view trim_white_space_start(std::string_view text) { return text.substr(white_space_start_end(text)); }

std::string_view trim_white_space_end(std::string_view text) { return text.substr(0, white_space_end_start(text, 0)); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string to_lower(std::string_view text) {
  return map_case(text, utf8proc_tolower, [](char c) { return ascii_lower(c); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, utf8proc_toupper, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

std::string with_slashes(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

std::string path_key(std::string_view path) {
  return map_case(path, utf8proc_tolower, [](char c) { return c == '\\' ? '/' : ascii_lower(c); });
}

bool path_is_inside(std::string_view path, std::string_view folder) {
  std::string p = path_key(path);
  std::string f = path_key(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.empty()) return false;
  if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  // A whole name: the folder itself, or a separator right after it.
  return p.size() == f.size() || f.back() == '/' || p[f.size()] == '/';
}

}  // namespace korvex_base::text
