// Descriptions of values found, as the "invalid type" and "invalid value"
// messages write them.
#include <utf8proc.h>

#include "korvex/base/utf8.hpp"
#include "korvex/records/record/node.hpp"
#include "korvex/records/text/number.hpp"

namespace korvex_records::record {
namespace {

constexpr unsigned __int128 U64_MAX = ~std::uint64_t{0};
using U128 = unsigned __int128;
// Both limits are one past the largest positive value, hence the strict comparison for positives
// and the inclusive one for negatives below.
constexpr U128 I64_LIMIT = U128{1} << 63;
constexpr U128 I128_LIMIT = U128{1} << 127;

// Whether a character is written escaped inside a quoted text: controls,
// format characters, separators other than the space, unassigned and private
// characters, and combining marks.
bool needs_escape(char32_t cp) {
  if (cp == ' ') return false;
  if (cp < 0x20 || cp == 0x7F) return true;
  // Printable ASCII is settled here without a table lookup; quotes and backslashes are handled by
  // describe_string() before it asks.
  if (cp < 0x7F) return false;
  const auto* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  switch (property->category) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    // Catches marks that join the preceding character, such as U+0301, which would otherwise merge
    // with the opening quote or the letter before it.
    default: return property->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  }
}

}  // namespace

// A magnitude of exactly 2^63 fits only when negative, as the lowest signed 64-bit value.
bool Integer::fits_i64() const { return !overflow && (negative ? magnitude <= I64_LIMIT : magnitude < I64_LIMIT); }
bool Integer::fits_u64() const { return !overflow && !negative && magnitude <= U64_MAX; }
bool Integer::fits_i128() const { return !overflow && (negative ? magnitude <= I128_LIMIT : magnitude < I128_LIMIT); }

std::string Integer::decimal() const {
  // The loop below would yield no digits for zero; returning here also keeps a negative zero from
  // printing a sign.
  if (magnitude == 0) return "0";
  std::string digits;
  unsigned __int128 v = magnitude;
  while (v > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  // Digits were collected lowest first, so the sign goes last and the reversal puts it in front:
  // -120 is held as "021-".
  if (negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::string describe_string(std::string_view value) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t start = i;
    const char32_t cp = korvex_base::utf8::next_code_point(value, i);
    switch (cp) {
      // Each continue resumes the outer while loop, as next_code_point() has already moved i past
      // the character.
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (!needs_escape(cp)) {
      out.append(value.substr(start, i - start));
      continue;
    }
    out += "\\u{";
    bool leading = true;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (cp >> shift) & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      out.push_back(HEX[digit]);
    }
    out += "}";
  }
  out += "\"";
  return out;
}

std::string describe_integer(const Integer& value) {
  std::string out = "integer `" + value.decimal() + "`";
  // Only values outside both 64-bit ranges name a type: 2^64 ends in "as i128", while 2^127 no
  // longer fits that and ends in "as u128".
  if (value.fits_i64() || value.fits_u64()) return out;
  return out + (value.fits_i128() ? " as i128" : " as u128");
}

std::string describe_float(double value) { return "floating point `" + text::float_with_point(value) + "`"; }

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string_view describe_kind(Kind kind) {
  switch (kind) {
    case Kind::string: return "string";
    case Kind::integer: return "integer";
    case Kind::floating: return "floating point";
    case Kind::boolean: return "boolean";
    case Kind::array: return "sequence";
    case Kind::null: return "null";
    // Shares the table's answer, so a datetime is reported as a map.
    case Kind::datetime:
    case Kind::table: return "map";
  }
  // Reached only if kind holds none of the listed values.
  return "map";
}

}  // namespace korvex_records::record
