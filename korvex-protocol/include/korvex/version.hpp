// The product version, reported by the host, the Lua API, compatibility reports and the kit.
#pragma once

#include <string_view>

namespace korvex {

inline constexpr std::string_view PRODUCT_VERSION = "0.1.0";

// The same text, for code that only links the protocol library (the C SDK, the kit).
const char* product_version() noexcept;

}  // namespace korvex
