// Where the hooking and capture parts of the kit write their lines: one
// function that takes a whole line. The kit points it at its log file; until
// then (and in programs without a log) lines go nowhere. Tests point it at a
// list of their own.
#pragma once

#include <string_view>

namespace korvex_unreal {

using LineSink = void (*)(std::string_view line);

// Replaces the sink (null: lines are dropped). Safe from any thread.
void set_line_sink(LineSink sink) noexcept;

// Hands one line to the sink.
void log_line(std::string_view line) noexcept;

}  // namespace korvex_unreal
