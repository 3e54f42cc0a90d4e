// The window commands: offscreen and move, on the main window that the frame
// found for the TARGET process (korvex_platform::window).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "korvex/cli/frame.hpp"
#include "korvex/platform/windows/window.hpp"

namespace korvex_cli {

// A decimal integer of signed 32 bits with one optional leading "+" or "-".
std::optional<std::int32_t> parse_coordinate(std::string_view word);

CommandResult run_offscreen(korvex_platform::window::Window window, std::ostream& out);

// X and Y are the second and third words (the first is the TARGET).
CommandResult run_move(Words args, korvex_platform::window::Window window);

}  // namespace korvex_cli
