// Number texts shared by the readers' messages and the writers.
#pragma once

#include <string>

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

}  // namespace korvex_records::text
