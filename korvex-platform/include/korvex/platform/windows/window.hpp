// Window helpers: a process's main window, whether a window is off the
// screen, moving it off the screen or to a place, its rectangle and title.
// The command-line tool (info, offscreen, move) and the Unreal kit use them.
//
// Windows: EnumWindows, GetWindowRect, SetWindowPos and the virtual screen's
// metrics. Linux has no windows here: find_main_window gives none, and the
// calls on a window fail.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex_platform::window {

// A top-level window (an HWND on Windows).
struct Window {
  std::uintptr_t handle = 0;
  bool operator==(const Window&) const = default;
};

// A window's outer rectangle in screen pixels.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

// "Rect { left: L, top: T, right: R, bottom: B }".
std::string rect_text(const Rect& rect);

// One top-level window as the enumeration meets it.
struct Candidate {
  Window window;
  std::uint32_t pid = 0;
  bool owned = false;
  bool visible = false;
  Rect rect;  // all zero when it couldn't be read
};

// The main window of `pid` among windows in enumeration order: the visible,
// unowned window of that process with the largest area (the differences
// taken in 32 bits, their product in 64); on equal areas the earlier one.
std::optional<Window> choose_main_window(std::span<const Candidate> windows, std::uint32_t pid);

// The process's main window; none when it has no visible, unowned top-level
// window. Never fails.
std::optional<Window> find_main_window(std::uint32_t pid);

// The main window, or "process {} has no visible window".
korvex::Result<Window, std::string> require_main_window(std::uint32_t pid);
std::string no_visible_window_text(std::uint32_t pid);

korvex::Result<Rect, WindowsError> window_rect(Window window);

// The title (empty when it has none); unpaired surrogates become U+FFFD.
std::string window_title(Window window);

// Whether a rectangle lies wholly left or right of the virtual screen (left
// edge `screen_left`, width `screen_width`); only the horizontal place counts.
bool is_rect_off_screen(const Rect& rect, std::int32_t screen_left, std::int32_t screen_width);

// Where move_window_off_screen puts a window that has `rect`: 100 pixels right
// of the virtual screen, at its top when that is above 0, else at 0.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
Point off_screen_place(const Rect& rect, std::int32_t screen_left, std::int32_t screen_width);

korvex::Result<bool, WindowsError> is_window_off_screen(Window window);

// Moves the window off the screen, keeping its size, z-order and activation;
// gives the rectangle it had before.
korvex::Result<Rect, WindowsError> move_window_off_screen(Window window);

// Moves the window's top-left corner to (x, y), keeping the rest.
korvex::Result<void, WindowsError> move_window(Window window, std::int32_t x, std::int32_t y);

}  // namespace korvex_platform::window
