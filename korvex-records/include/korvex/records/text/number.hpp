// Number texts shared by the readers' messages and the writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex_records::text {

// The shortest decimal that reads back as `value`, written without an
// exponent ("0.0000001", "1000000000000000000000", "2.5"), "inf", "-inf" or
// "NaN". Whole numbers get no fraction ("2").
std::string plain_decimal(double value);
std::string plain_decimal(float value);

// plain_decimal with ".0" added when it holds no "." and is finite ("2.0",
// "-0.0"); nan as "NaN". The form messages use for a float value found.
std::string float_with_point(double value);

// The shortest round-trip form with an exponent for very large or small values
// ("1.0", "0.0001", "1e21", "1.5e-7"); the form compact JSON uses.
std::string shortest_exponent_form(double value);

// Reads a decimal floating-point literal ("-1.5e300"; no leading "+") as
// std::from_chars does, in every locale, except that a value beyond the range
// of double gives an infinity of its sign, and one too small for it a zero of
// its sign. Nothing unless all of `literal` is such a literal.
std::optional<double> read_decimal(std::string_view literal);

}  // namespace korvex_records::text
