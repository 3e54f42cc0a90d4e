// Linux: there are no windows here. No process has a main window, and the
// calls on a window (which nothing can name) fail.
#include "korvex/platform/fail.hpp"
#include "korvex/platform/windows/window.hpp"

#include <cerrno>

namespace korvex_platform::window {

namespace {

WindowsError no_windows() {
  return WindowsError{INVALID_PARAMETER, std::string("there are no windows on this system")};
}

}  // namespace

std::optional<Window> find_main_window(std::uint32_t) { return std::nullopt; }

korvex::Result<Rect, WindowsError> window_rect(Window) { return fail(no_windows()); }

std::string window_title(Window) { return {}; }

korvex::Result<bool, WindowsError> is_window_off_screen(Window) { return fail(no_windows()); }

korvex::Result<Rect, WindowsError> move_window_off_screen(Window) { return fail(no_windows()); }

korvex::Result<void, WindowsError> move_window(Window, std::int32_t, std::int32_t) { return fail(no_windows()); }

}  // namespace korvex_platform::window
