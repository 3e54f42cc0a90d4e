// The guest's lines, bounded per topic and window.
#include "korvex/host/guest_log.hpp"

#include <algorithm>

#include "korvex/host/texts.hpp"

namespace korvex_host {

void GuestLog::write(LineTopic topic, LineKind kind, const std::string& text) {
  const Instant now = clock_.now();
  Window& window = windows_[size_t(topic)];
  // Closing the old window first puts its summary ahead of the new line and gives that line a
  // fresh count.
  roll(window, now);
  if (!window.start) window.start = now;
  if (window.written < LINES_PER_WINDOW) {
    ++window.written;
    owner_.line(kind, text);
    return;
  }
  ++window.held_back;
  window.held_kind = std::max(window.held_kind, kind);
}

// Without this, a topic that went quiet would keep its held-back count unreported until its next
// line.
void GuestLog::tick() {
  const Instant now = clock_.now();
  for (Window& window : windows_) roll(window, now);
}

void GuestLog::roll(Window& window, Instant now) {
  if (!window.start || now - *window.start < WINDOW) return;
  if (window.held_back > 0)
    owner_.line(window.held_kind, texts::game_line(game_id_, texts::more_like_it(window.held_back)));
  // The next window starts with the topic's next line, not here.
  window = Window{};
}

}  // namespace korvex_host
