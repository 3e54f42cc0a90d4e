// The failed side of a result of this library, spelled out for compilers
// without class template argument deduction for aggregates (clang 14).
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

#include <string>
#include <utility>

namespace korvex_platform {

inline korvex::Err<WindowsError> fail(WindowsError error) { return korvex::Err<WindowsError>{std::move(error)}; }
inline korvex::Err<std::string> fail(std::string text) { return korvex::Err<std::string>{std::move(text)}; }

}  // namespace korvex_platform
