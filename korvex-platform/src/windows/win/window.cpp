// Windows: the window helpers on EnumWindows, GetWindowRect, GetWindowTextW,
// SetWindowPos and the virtual screen's metrics.
#include "korvex/base/wide.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/platform/windows/window.hpp"
#include "system/win/windows.hpp"

#include <vector>

namespace korvex_platform::window {

namespace {

// Finds a process's main window, reads its rectangle and title, and moves it, if wanted beyond the
// right edge of the virtual screen. find_main_window() gathers candidates through collect() and
// leaves the choice to choose_main_window(). The off-screen functions measure with window_rect()
// first, and both moving functions end in place(). Nothing is cached, so each call asks the system
// anew.
HWND hwnd(Window window) { return reinterpret_cast<HWND>(window.handle); }

// Lets SetWindowPos change the position alone: the zero size and null order handle that place()
// passes are ignored, and the window isn't activated.
constexpr UINT KEEP_THE_REST = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

// Records windows of every process, since filtering comes later; returning TRUE keeps the
// enumeration going. The vector behind param outlives the calls because EnumWindows returns only
// after the last one.
BOOL CALLBACK collect(HWND handle, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<Candidate>*>(param);
  Candidate candidate;
  candidate.window = Window{reinterpret_cast<std::uintptr_t>(handle)};
  DWORD pid = 0;
  ::GetWindowThreadProcessId(handle, &pid);
  candidate.pid = pid;
  candidate.owned = ::GetWindow(handle, GW_OWNER) != nullptr;
  candidate.visible = ::IsWindowVisible(handle) != FALSE;
  RECT rect{};
  if (::GetWindowRect(handle, &rect)) candidate.rect = Rect{rect.left, rect.top, rect.right, rect.bottom};
  windows->push_back(candidate);
  return TRUE;
}

// SetWindowPos that counts a failure without an error code as done.
korvex::Result<void, WindowsError> place(Window window, std::int32_t x, std::int32_t y) {
  ::SetLastError(0);
  if (!::SetWindowPos(hwnd(window), nullptr, x, y, 0, 0, KEEP_THE_REST)) {
    // The code was zeroed before the call, so a nonzero value isn't left over from an earlier one.
    DWORD error = ::GetLastError();
    if (error != 0) return fail(win::win32_error(error));
  }
  return korvex::ok();
}

}  // namespace

std::optional<Window> find_main_window(std::uint32_t pid) {
  std::vector<Candidate> windows;
  // A failed enumeration leaves what it met so far.
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  return choose_main_window(windows, pid);
}

korvex::Result<Rect, WindowsError> window_rect(Window window) {
  RECT rect{};
  if (!::GetWindowRect(hwnd(window), &rect)) return fail(last_error());
  return Rect{rect.left, rect.top, rect.right, rect.bottom};
}

std::string window_title(Window window) {
  int length = ::GetWindowTextLengthW(hwnd(window));
  if (length <= 0) return {};
  // One unit more for the terminator: a length of 5 needs 6 units, and the resize below cuts back
  // to the units read.
  std::wstring units(static_cast<std::size_t>(length) + 1, L'\0');
  int read = ::GetWindowTextW(hwnd(window), units.data(), length + 1);
  if (read <= 0) return {};
  units.resize(static_cast<std::size_t>(read));
  return korvex_base::utf16::from_wide(units);
}

korvex::Result<bool, WindowsError> is_window_off_screen(Window window) {
  auto rect = window_rect(window);
  if (!rect) return fail(rect.error());
  // Only the horizontal extent counts. The left edge can be negative: with left -1920 and width
  // 3840 the right edge is 1920, so a window starting at 1920 is off screen.
  return is_rect_off_screen(*rect, ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
}

// Returns the rectangle from before the move, whose left and top can be given to move_window() to
// put the window back.
korvex::Result<Rect, WindowsError> move_window_off_screen(Window window) {
  auto rect = window_rect(window);
  if (!rect) return fail(rect.error());
  Point to = off_screen_place(*rect, ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
  auto moved = place(window, to.x, to.y);
  if (!moved) return fail(moved.error());
  return *rect;
}

korvex::Result<void, WindowsError> move_window(Window window, std::int32_t x, std::int32_t y) {
  return place(window, x, y);
}

}  // namespace korvex_platform::window
