// The kit's log, korvex_kit.log beside the kit's library: whole lines, each
// led by the seconds since the log was opened, from any thread. Every part of
// the kit writes through log_line, the line sink of the hooking library, which
// opening the log points at the file. Lines written before the log is opened
// (or when it couldn't be) are dropped. Also the kit folder, which the debug
// switches and the router file are found through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "korvex/unreal/hooking/log_line.hpp"

namespace korvex_unreal {

// The folder of the library that holds the kit's code; none when the system
// can't tell.
std::optional<std::filesystem::path> kit_folder();

// Tests put the kit folder elsewhere (their program's folder is shared).
void set_kit_folder_for_tests(std::optional<std::filesystem::path> folder);

// Opens (creates or empties) the log, restarts its seconds and makes it the
// line sink.
void open_log();

template <class... Args>
void log_fmt(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The line as it goes into the file, `seconds` after the log was opened.
std::string log_line_text(double seconds, std::string_view text);

// Whether `name` is a line of debug.txt in the kit folder (read once).
bool debug_switch(std::string_view name);

}  // namespace korvex_unreal
