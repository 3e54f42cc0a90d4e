// The process commands and their TARGET word. Each reads the system through
// the platform layer once and prints plain lines; a failed system call is the
// command's failure with the system's text.
#include "korvex/cli/process_tools.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "korvex/records/text/number.hpp"
#include "korvex/platform/sound/audio_capture.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/windows/window.hpp"
#include "korvex/base/text.hpp"

namespace korvex_cli {

namespace process = korvex_platform::process;
namespace window = korvex_platform::window;
using process::Priority;

namespace {

// Turns a target word into one process id, then reports on that process, changes how it runs or
// records its sound. resolve_target comes first and reads the first argument; the commands that
// take more words expect the same list, with their own values from the second argument on. Those
// words are checked before the system is asked for anything, so a mistyped one changes nothing.
// The text helpers turn byte counts, durations and priorities into the printed form, and the
// parsers give no value for a word they can't take.
constexpr std::string_view EXPECTED_TARGET = "expected a process id or exe name";
constexpr std::string_view EXPECTED_LEVEL = "expected a LEVEL";
constexpr std::string_view EXPECTED_ON_OFF = "expected on or off";
constexpr std::string_view EXPECTED_SECONDS = "expected SECONDS";
constexpr std::string_view EXPECTED_OUT_WAV = "expected OUT.wav";

// The fraction digits of `value` over `digits` places, trailing zeros dropped,
// with the point; empty for a zero fraction.
std::string fraction(std::uint64_t value, int digits) {
  // Without this a zero would lose all its digits below and leave a bare point.
  if (value == 0) return {};
  // Padding keeps the place of the digits: 50 over 3 places becomes "050" and then ".05". `value`
  // must be below ten to the power of `digits`.
  std::string text = fmt::format("{:0{}}", value, digits);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return "." + text;
}

CommandResult from_windows(const korvex::Result<void, korvex_platform::WindowsError>& result) {
  if (!result) return failure(windows_error_text(result.error()));
  return korvex::ok();
}

}  // namespace

// Gives no value for anything but decimal digits after at most one plus sign. To
// resolve_target_with that means the word is an exe name, not that it is an error.
std::optional<std::uint32_t> parse_pid(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), pid);
  // A number too large for 32 bits, such as 4294967296, fails here and is then looked up as a
  // name.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return pid;
}

// The name lookup is passed in, so the choice of target can run without asking the system. It
// succeeds only with exactly one process.
korvex::Result<std::uint32_t, std::string> resolve_target_with(
    Words args,
    const std::function<korvex::Result<std::vector<std::uint32_t>, korvex_platform::WindowsError>(std::string_view)>&
        find_by_exe_name) {
  if (args.empty()) return failure(std::string(EXPECTED_TARGET));
  const std::string& word = args[0];
  // Digits win over names: a program whose name is all digits can only be reached by its process
  // id.
  if (auto pid = parse_pid(word)) return *pid;
  auto pids = find_by_exe_name(word);
  if (!pids) return failure(windows_error_text(pids.error()));
  if (pids->empty()) return failure("no running process named " + word);
  if (pids->size() > 1) {
    // Several matches are refused rather than one picked, and the ids are listed so that the user
    // can repeat the command with one of them.
    return failure(fmt::format("{} processes named {}: [{}]; use a pid", pids->size(), word, fmt::join(*pids, ", ")));
  }
  return pids->front();
}

korvex::Result<std::uint32_t, std::string> resolve_target(Words args) {
  return resolve_target_with(args, [](std::string_view name) { return process::find_by_exe_name(name); });
}

// Takes the level in any ASCII case, with short and hyphenated spellings for the two middle steps;
// an unknown word gives no value.
std::optional<Priority> parse_priority_word(std::string_view word) {
  std::string lower = korvex_base::text::ascii_lower(word);
  if (lower == "idle") return Priority::Idle;
  if (lower == "below" || lower == "belownormal" || lower == "below-normal") return Priority::BelowNormal;
  if (lower == "normal") return Priority::Normal;
  if (lower == "above" || lower == "abovenormal" || lower == "above-normal") return Priority::AboveNormal;
  if (lower == "high") return Priority::High;
  return std::nullopt;
}

std::string_view priority_name(Priority level) {
  switch (level) {
    case Priority::Idle: return "Idle";
    case Priority::BelowNormal: return "BelowNormal";
    case Priority::Normal: return "Normal";
    case Priority::AboveNormal: return "AboveNormal";
    case Priority::High: return "High";
  }
  // Reached only by a value outside the listed levels.
  return "Normal";
}

std::string windows_error_text(const korvex_platform::WindowsError& error) { return error.text(); }

std::string megabytes_text(std::uint64_t bytes) {
  // A megabyte is 1024 * 1024 bytes here, so 1,572,864 bytes read "1.5 MB".
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Picks the largest unit with a whole part of at least 1 and keeps every nanosecond in the
// fraction: 1,500,000,000 ns is "1.5s", and 2,050,000 ns is "2.05ms", from 2 whole and 50,000 over
// 6 places.
std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration is shown as "0ns"; cast to unsigned as it is, it would become a huge one.
  auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  std::uint64_t seconds = total / 1'000'000'000;
  std::uint64_t nanos = total % 1'000'000'000;
  if (seconds > 0) return fmt::format("{}{}s", seconds, fraction(nanos, 9));
  if (nanos >= 1'000'000) return fmt::format("{}{}ms", nanos / 1'000'000, fraction(nanos % 1'000'000, 6));
  if (nanos >= 1'000) return fmt::format("{}{}\u00b5s", nanos / 1'000, fraction(nanos % 1'000, 3));
  return fmt::format("{}ns", nanos);
}

std::optional<std::chrono::nanoseconds> parse_seconds(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  // A second plus sign is refused here, before the number reader sees it.
  if (word.empty() || word.starts_with('+')) return std::nullopt;
  std::optional<double> seconds = korvex_records::text::read_decimal(word);
  // The finite check also stops NaN, which the comparison with zero would let through. Zero itself
  // is accepted.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  double nanos = std::round(*seconds * 1e9);
  // The largest count a duration in nanoseconds holds.
  if (nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  // The limit, as a double, rounds up to 2^63, one more than the type holds. That is why the check
  // above also refuses equality; it keeps this cast in range.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

CommandResult run_info(std::uint32_t pid, std::ostream& out) {
  auto memory = process::memory_usage(pid);
  if (!memory) return failure(windows_error_text(memory.error()));
  auto gpu = process::gpu_memory(pid);
  if (!gpu) return failure(windows_error_text(gpu.error()));
  // Both memory readings are taken before the first line, so a process that can't be read prints
  // nothing. A failure further down leaves the lines already written.
  out << "process " << pid << "\n";
  out << "  RAM: working set " << megabytes_text(memory->working_set) << ", private "
      << megabytes_text(memory->private_bytes) << "\n";
  out << "  GPU memory: dedicated " << megabytes_text(gpu->dedicated) << ", shared " << megabytes_text(gpu->shared)
      << "\n";
  auto cpu = process::cpu_time(pid);
  if (!cpu) return failure(windows_error_text(cpu.error()));
  out << "  CPU time: " << duration_text(*cpu) << "\n";
  auto level = process::get_priority(pid);
  if (!level) return failure(windows_error_text(level.error()));
  out << "  priority: " << priority_name(*level) << "\n";
  std::optional<window::Window> main = window::find_main_window(pid);
  if (!main) {
    // Having no main window is a normal result, not a failure.
    out << "  window: none\n";
    return korvex::ok();
  }
  std::string title = window::window_title(*main);
  auto rect = window::window_rect(*main);
  if (!rect) return failure(windows_error_text(rect.error()));
  out << "  window: \"" << title << "\" at " << window::rect_text(*rect) << "\n";
  return korvex::ok();
}

CommandResult run_suspend(std::uint32_t pid) { return from_windows(process::suspend_process(pid)); }

CommandResult run_resume(std::uint32_t pid) { return from_windows(process::resume_process(pid)); }

CommandResult run_priority(Words args, std::uint32_t pid) {
  // A missing word and an unknown one end in the same message.
  std::optional<Priority> level = args.size() >= 2 ? parse_priority_word(args[1]) : std::nullopt;
  if (!level) return failure(std::string(EXPECTED_LEVEL));
  return from_windows(process::set_priority(pid, *level));
}

CommandResult run_eco(Words args, std::uint32_t pid) {
  // Only the exact lower-case words are taken, unlike the priority levels.
  if (args.size() < 2 || (args[1] != "on" && args[1] != "off")) return failure(std::string(EXPECTED_ON_OFF));
  return from_windows(process::set_eco_qos(pid, args[1] == "on"));
}

CommandResult run_record(Words args, std::uint32_t pid, std::ostream& out) {
  namespace audio = korvex_platform::audio;
  std::optional<std::chrono::nanoseconds> seconds = args.size() >= 2 ? parse_seconds(args[1]) : std::nullopt;
  if (!seconds) return failure(std::string(EXPECTED_SECONDS));
  // Both words are checked before the capture, so a forgotten file name doesn't cost a whole
  // recording.
  if (args.size() < 3) return failure(std::string(EXPECTED_OUT_WAV));
  auto captured = audio::capture_process_audio(pid, *seconds);
  if (!captured) return failure(captured.error().text());
  if (auto written = audio::write_wav(*captured, korvex_platform::files::path_from_utf8(args[2])); !written) {
    return failure(written.error());
  }
  // The half stands for two samples per moment of sound: 96,000 samples at a rate of 48,000 are
  // 1.0 s. The length comes from what was captured, not from the time asked for.
  const double length = static_cast<double>(captured->samples.size()) * 0.5 / static_cast<double>(captured->rate);
  out << fmt::format("recorded {:.1f} s, loudness {:.3f} -> {}\n", length, audio::pcm_rms(*captured), args[2]);
  return korvex::ok();
}

}  // namespace korvex_cli
