// The system's cryptographically secure random source: ProcessPrng of
// bcryptprimitives.dll (loaded from the system folder only) on Windows,
// getrandom on Linux. New signing keys take their secret from it.
//
//   std::array<std::uint8_t, 32> seed{};
//   if (auto filled = korvex_platform::random_bytes(seed); !filled) ... filled.error().text()
#pragma once

#include <cstdint>
#include <span>

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

namespace korvex_platform {

// Fills `into` whole, or gives the system's error.
korvex::Result<void, WindowsError> random_bytes(std::span<std::uint8_t> into);

}  // namespace korvex_platform
