// The window commands over the platform layer's window helpers.
#include "korvex/cli/window_tools.hpp"

#include <charconv>

#include "korvex/cli/process_tools.hpp"

namespace korvex_cli {

namespace window = korvex_platform::window;

namespace {

// One message for both a missing coordinate and one that can't be read.
constexpr std::string_view EXPECTED_X_Y = "expected X Y";

}  // namespace

// Reads a whole decimal number with an optional sign. The sign is taken off by hand because
// `std::from_chars` doesn't accept a plus.
std::optional<std::int32_t> parse_coordinate(std::string_view word) {
  bool negative = false;
  if (word.starts_with('+') || word.starts_with('-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  // A sign alone leaves nothing to read.
  if (word.empty()) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), magnitude);
  // Digits too many for 64 bits end here as an error instead of wrapping.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (negative) {
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 isn't. The
    // negation is done in 64 bits because that magnitude doesn't fit in 32.
    if (magnitude > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

CommandResult run_offscreen(window::Window main, std::ostream& out) {
  auto before = window::move_window_off_screen(main);
  if (!before) return failure(windows_error_text(before.error()));
  out << "moved off-screen; it was at " << before->left << " " << before->top << "\n";
  return korvex::ok();
}

// The coordinates are the second and third words; args[0] isn't read here. Both are checked before
// the window is touched.
CommandResult run_move(Words args, window::Window main) {
  std::optional<std::int32_t> x = args.size() >= 2 ? parse_coordinate(args[1]) : std::nullopt;
  std::optional<std::int32_t> y = args.size() >= 3 ? parse_coordinate(args[2]) : std::nullopt;
  if (!x || !y) return failure(std::string(EXPECTED_X_Y));
  auto moved = window::move_window(main, *x, *y);
  if (!moved) return failure(windows_error_text(moved.error()));
  return korvex::ok();
}

}  // namespace korvex_cli
