// The lines a link writes about its guest. Every one of them (status lines,
// the guest's events and messages, warnings and errors) passes through here on
// its way to the link's owner, so that what a guest can make the host write,
// and how often, is decided in this one place.
//
// A guest decides how many lines it causes (one per message it sends, and it
// can send tens of thousands a second), so those lines are bounded: once
// LINES_PER_WINDOW lines of one topic were written within one WINDOW, the
// rest of that topic in that window are only counted, and when the window has
// passed one line says how many were held back ("… and {} more like it").
// Each topic has a bound of its own, so that a flood of one kind of line (a
// guest's custom events, say) hides no line of another (a ring that broke, a
// warning). A window opens with its topic's first line and closes at the first
// line or tick() after it has run WINDOW; the link ticks once a frame, so the
// count comes even when the flood has stopped.
//
// The link's status lines pass uncounted: a status is written only when its
// text changes, which the link does at most a few times a frame however much
// the guest sends, and it is the one line the user must see during a flood
// (that the game stopped, for one).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "korvex/host/clock.hpp"
#include "korvex/host/link_owner.hpp"

namespace korvex_host {

// What a line is about: the bound it counts toward.
enum class LineTopic : uint8_t {
  message,  // a guest message shown as a line, or one that didn't read
  event,    // a custom event's new value
  stream,   // a bulk stream opened, or one that couldn't be
  warning,  // a warning the link writes once for a guest
  process,  // what became of an operation on the guest's process
  general,  // the link's own other lines, and its owner's
};

class GuestLog {
 public:
  static constexpr size_t LINES_PER_WINDOW = 100;
  static constexpr std::chrono::seconds WINDOW{1};

  GuestLog(LinkOwner& owner, const Clock& clock) : owner_(owner), clock_(clock) {}

  // The game the lines are about, named in the count of held-back lines.
  void set_game_id(std::string game_id) { game_id_ = std::move(game_id); }

  // Lines about the guest, bounded per topic and window.
  void print(LineTopic topic, const std::string& text) { write(topic, LineKind::print, text); }
  void warning(LineTopic topic, const std::string& text) { write(topic, LineKind::warning, text); }
  void error(LineTopic topic, const std::string& text) { write(topic, LineKind::error, text); }
  // The owner's own lines (LineTopic::general).
  void print(const std::string& text) { print(LineTopic::general, text); }
  void warning(const std::string& text) { warning(LineTopic::general, text); }
  void error(const std::string& text) { error(LineTopic::general, text); }
  // A status line of the link: always written.
  void status(const std::string& text) { owner_.line(LineKind::print, text); }

  // Closes the windows that have run their time, writing their counts of held-back lines.
  void tick();

 private:
  // One topic's current window.
  struct Window {
    std::optional<Instant> start;
    size_t written = 0;
    uint64_t held_back = 0;
    LineKind held_kind = LineKind::print;  // the gravest kind held back
  };
  static constexpr size_t TOPICS = size_t(LineTopic::general) + 1;

  void write(LineTopic topic, LineKind kind, const std::string& text);
  // Closes `window` when it has run its time at `now`.
  void roll(Window& window, Instant now);

  LinkOwner& owner_;
  const Clock& clock_;
  std::string game_id_;
  std::array<Window, TOPICS> windows_{};
};

}  // namespace korvex_host
