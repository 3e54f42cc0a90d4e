// The process commands: info, suspend, resume, priority, eco and record, each
// on the process its TARGET word names (a process id, or an executable name
// that exactly one running process has). The process operations are the
// platform layer's (korvex_platform::process, korvex_platform::window).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli {

// The process the first word names. Errors: "expected a process id or exe
// name", "no running process named {}", "{} processes named {}: [..]; use a pid",
// and the text of a failed process listing.
korvex::Result<std::uint32_t, std::string> resolve_target(Words args);

// The same over the running processes' ids of a name (tests give them).
korvex::Result<std::uint32_t, std::string> resolve_target_with(
    Words args,
    const std::function<korvex::Result<std::vector<std::uint32_t>, korvex_platform::WindowsError>(std::string_view)>&
        find_by_exe_name);

// A decimal process id: digits only with one optional leading "+", fitting in 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view word);

// "idle", "below"/"belownormal"/"below-normal", "normal", "above"/..., "high",
// ASCII letters in any case; none for any other word.
std::optional<korvex_platform::process::Priority> parse_priority_word(std::string_view word);

// The level's name as `info` prints it ("BelowNormal" and so on).
std::string_view priority_name(korvex_platform::process::Priority level);

// The text a command fails with when a system call fails.
std::string windows_error_text(const korvex_platform::WindowsError& error);

// Bytes as "{:.1} MB" (divided by 1048576).
std::string megabytes_text(std::uint64_t bytes);

// A duration in its short form: "1.5s", "15.625ms", "3µs", "7ns".
std::string duration_text(std::chrono::nanoseconds duration);

// The SECONDS of `record`: a finite, non-negative decimal number small enough
// to be a duration in nanoseconds; none otherwise.
std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view word);

CommandResult run_info(std::uint32_t pid, std::ostream& out);
CommandResult run_suspend(std::uint32_t pid);
CommandResult run_resume(std::uint32_t pid);
CommandResult run_priority(Words args, std::uint32_t pid);
CommandResult run_eco(Words args, std::uint32_t pid);
CommandResult run_record(Words args, std::uint32_t pid, std::ostream& out);

}  // namespace korvex_cli
