// The number texts belong to korvex-records (korvex/records/text/number.hpp).
// The Unicode tests, which also check them and move to the base layer in a
// change of their own, still name them here; this header keeps them building
// until then.
#pragma once

#include "korvex/records/text/number.hpp"

namespace korvex_core::text {

using korvex_records::text::float_with_point;
using korvex_records::text::plain_decimal;
using korvex_records::text::shortest_exponent_form;

}  // namespace korvex_core::text
