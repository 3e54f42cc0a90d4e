// The escapes JSON and TOML strings share: a quote, a backslash and the
// control bytes, written as \" \\ \b \t \n \f \r or \u00XX. Each writer picks
// the bytes it escapes and the case of the hex digits; the forms are these.
#pragma once

#include <string>

namespace korvex_records::text {

inline constexpr char LOWER_HEX[] = "0123456789abcdef";
inline constexpr char UPPER_HEX[] = "0123456789ABCDEF";

// Appends the escape of byte `c` (below 0x80) to `out`: its short form where
// it has one, else \u00 and two digits of `hex`.
inline void append_escape(std::string& out, unsigned char c, const char (&hex)[17]) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
  }
}

}  // namespace korvex_records::text
