// Number texts: the shortest round-trip digits of a float written plainly or
// with an exponent, and decimal literals read back exactly.
#include "korvex/records/text/number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace korvex_records::text {
namespace {

// The shortest round-trip digits of a finite non-zero value and the decimal
// exponent of its first digit: value = 0.d1d2d3... * 10^(point).
struct Digits {
  // Holds no point, sign or trailing zeros: 1500 is "15" with point 4, and 0.0015 is "15" with
  // point -2.
  std::string digits;
  int point = 0;  // the decimal point stands after `point` digits
  bool negative = false;
};

// Takes apart the scientific form, which without a given precision has the fewest digits that read
// back as the same F. For 1500 that is 1.5e+03: mantissa 1.5, exponent 3. Infinity and NaN have no
// exponent to find, so callers deal with them first.
template <class F>
Digits shortest(F value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view s(buffer, static_cast<std::size_t>(result.ptr - buffer));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  int exponent = 0;
  // from_chars takes a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  for (char c : mantissa) {
    if (c != '.') d.digits.push_back(c);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // The scientific form has one digit before its point and this form has none, hence the one more.
  d.point = exponent + 1;
  return d;
}

// The digits "15" show the three cases: point -2 gives 0.0015, point 4 gives 1500 and point 1
// gives 1.5.
std::string plain_from(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

template <class F>
std::string plain(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero compares equal to zero, so only the sign bit can tell them apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  return plain_from(shortest(value));
}

}  // namespace

// The whole literal must be a number: " 1", "+1" and "1x" give none. A number too large or too
// small for a double is still accepted, as an infinity or a zero with its sign.
std::optional<double> read_decimal(std::string_view literal) {
  double value = 0;
  const char* last = literal.data() + literal.size();
  const auto [end, ec] = std::from_chars(literal.data(), last, value);
  if (end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
  if (ec == std::errc()) return value;
  // Out of range: beyond the largest double when the first significant digit
  // stands at 10^0 or above, below the smallest otherwise.
  const bool negative = literal.front() == '-';
  std::size_t i = negative ? 1 : 0;
  long long whole_digits = 0, first_significant = -1, position = 0;
  bool in_fraction = false;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    if (literal[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) ++whole_digits;
    // Positions count digits only, not the point, so in 0.001 the first significant digit is at 3.
    if (first_significant < 0 && literal[i] != '0') first_significant = position;
    ++position;
  }
  long long exponent = 0;
  if (i < literal.size()) {
    ++i;
    const bool exponent_negative = literal[i] == '-';
    if (literal[i] == '-' || literal[i] == '+') ++i;
    // The cap keeps a very long exponent from overflowing while still deciding the result.
    for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    if (exponent_negative) exponent = -exponent;
  }
  // The power of ten of the first significant digit. For 1e400 it is 1 - 0 - 1 + 400 = 400, an
  // infinity; for 0.001e-400 it is 1 - 3 - 1 - 400 = -403, a zero.
  const long long order = whole_digits - first_significant - 1 + exponent;
  const double magnitude = order >= 0 ? HUGE_VAL : 0.0;
  return negative ? -magnitude : magnitude;
}

std::string plain_decimal(double value) { return plain(value); }
// Kept apart from the double overload because widening first would lengthen the text: 0.1f gives
// 0.1 here, but 0.10000000149011612 as a double.
std::string plain_decimal(float value) { return plain(value); }

// Keeps a whole number recognizable as a float, 3 as 3.0; "NaN" and "inf" get no suffix.
std::string float_with_point(double value) {
  std::string out = plain(value);
  if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

// Writes plainly while the point lies from -4 to 16 and with an exponent beyond that: 1e15 is
// 1000000000000000.0 but 1e16 is 1e16, and 1.5e-5 is 0.000015 but 1.5e-6 is 1.5e-6.
std::string shortest_exponent_form(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const Digits d = shortest(value);
  const int n = static_cast<int>(d.digits.size());
  const int k = d.point - n;  // value = digits * 10^k
  std::string out = d.negative ? "-" : "";
  if (k >= 0 && d.point <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (d.point > 0 && d.point <= 16) {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  } else if (d.point > -5 && d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else {
    out += d.digits.substr(0, 1);
    // A single digit takes no point, so the result is 1e16 and not 1.e16.
    if (n > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
  }
  return out;
}

}  // namespace korvex_records::text
