// Saturating float-to-integer conversions. A plain cast of a float that does
// not fit the integer type is undefined behaviour; values from guests can be
// anything, so every such conversion goes through these.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex_base {

// NaN gives 0; values beyond the range give its nearest end. Rounds toward zero.
inline std::int32_t saturating_i32(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// NaN gives 0; values beyond the range give its nearest end. Rounds toward zero.
inline std::uint32_t saturating_u32(double value) noexcept {
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace korvex_base
