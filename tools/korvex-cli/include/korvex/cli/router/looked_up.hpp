// The looked-up style of reading a router sub-command's words (get, propose,
// accept, recon, reload): the operand is the word right after the
// sub-command; an option's value follows its first occurrence; every other
// word is ignored.
//
//   auto operand = looked_up_operand(args);           // none: "--x" or nothing
//   auto out = looked_up(args, "--out");              // none when missing or last
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// `args` are the words after the sub-command word. The first of them, unless
// there is none or it has two or more characters and begins with "--".
std::optional<std::string> looked_up_operand(Words args);

// The value after the first `option` among the words after the operand;
// none when the option is missing or last.
std::optional<std::string> looked_up(Words args, std::string_view option);

// Whether `option` occurs anywhere after the operand.
bool looked_up_flag(Words args, std::string_view option);

}  // namespace korvex_cli
