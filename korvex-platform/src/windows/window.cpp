// The shared part of the window helpers: choosing the main window among the
// enumerated ones, the off-screen rules and the texts. The calls into the
// system live in win/window.cpp and posix/window.cpp.
#include "korvex/platform/windows/window.hpp"

#include <algorithm>
#include <limits>

namespace korvex_platform::window {

std::string rect_text(const Rect& rect) {
  return "Rect { left: " + std::to_string(rect.left) + ", top: " + std::to_string(rect.top) +
         ", right: " + std::to_string(rect.right) + ", bottom: " + std::to_string(rect.bottom) + " }";
}

std::optional<Window> choose_main_window(std::span<const Candidate> windows, std::uint32_t pid) {
  std::optional<Window> best;
  std::int64_t best_area = 0;
  for (const Candidate& candidate : windows) {
    if (candidate.pid != pid || candidate.owned || !candidate.visible) continue;
    // The differences wrap in 32 bits as the system's own arithmetic would.
    auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(candidate.rect.right) -
                                           static_cast<std::uint32_t>(candidate.rect.left));
    auto height = static_cast<std::int32_t>(static_cast<std::uint32_t>(candidate.rect.bottom) -
                                            static_cast<std::uint32_t>(candidate.rect.top));
    std::int64_t area = static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
    if (!best || area > best_area) {
      best = candidate.window;
      best_area = area;
    }
  }
  return best;
}

std::string no_visible_window_text(std::uint32_t pid) {
  return "process " + std::to_string(pid) + " has no visible window";
}

korvex::Result<Window, std::string> require_main_window(std::uint32_t pid) {
  std::optional<Window> found = find_main_window(pid);
  if (!found) return korvex::Err<std::string>{no_visible_window_text(pid)};
  return *found;
}

bool is_rect_off_screen(const Rect& rect, std::int32_t screen_left, std::int32_t screen_width) {
  std::int64_t screen_right = static_cast<std::int64_t>(screen_left) + screen_width;
  return rect.left >= screen_right || rect.right <= screen_left;
}

Point off_screen_place(const Rect& rect, std::int32_t screen_left, std::int32_t screen_width) {
  std::int64_t x = static_cast<std::int64_t>(screen_left) + screen_width + 100;
  x = std::min<std::int64_t>(x, std::numeric_limits<std::int32_t>::max());
  return Point{static_cast<std::int32_t>(x), rect.top > 0 ? rect.top : 0};
}

}  // namespace korvex_platform::window
