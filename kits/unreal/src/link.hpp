// KitLink: the kit's link state. It holds the channel slot (the open channel
// to the host and its lock), the status text, the anchor, the saved window
// place, the connection count and the queues of host requests. The process
// has one, made by the first korvex_kit_connect and never destroyed
// (process_link.hpp). The link thread (link_thread.cpp) alone opens or
// replaces the channel; the exports, the capture and the world side use it
// under the slot's lock and notice a new connection by the count.
//
// Lock order: a capture lock or the world lock, then the channel slot, then a
// queue; the status, anchor and window place are taken alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/platform/windows/window.hpp"

namespace korvex_unreal {

// A value under a lock that is marked poisoned when an exception leaves a
// use of it; callers decide what a poisoned value means.
template <class T>
class Poisonable {
 public:
  template <class F>
  decltype(auto) use(F&& body) {
    std::lock_guard guard(lock_);
    try {
      return body(value_, poisoned_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex lock_;
  bool poisoned_ = false;
  T value_{};
};

// Where the host's origin lies in the game (centimetres) and the game yaw
// (degrees) the host's forward direction points to.
struct KitAnchor {
  double x = 0, y = 0, z = 0, yaw = 0;
  friend bool operator==(const KitAnchor&, const KitAnchor&) = default;
};

struct WindowPlace {
  korvex_platform::window::Window window;
  korvex_platform::window::Rect rect;
};

using QueuedQuery = std::pair<std::uint64_t, std::string>;

struct KitLink {
  explicit KitLink(std::string id);

  std::string game_id;
  Poisonable<std::optional<korvex_protocol::GuestChannel>> channel;  // used even when poisoned
  Poisonable<std::string> status;
  Poisonable<std::optional<KitAnchor>> anchor;
  Poisonable<std::optional<WindowPlace>> window;
  std::atomic<std::uint64_t> connections{0};
  Poisonable<std::deque<korvex_protocol::Spawn>> spawns;
  Poisonable<std::deque<korvex_protocol::Action>> actions;
  Poisonable<std::deque<korvex_protocol::Teleport>> teleports;
  Poisonable<std::deque<QueuedQuery>> queries;
  std::atomic<bool> stop{false};

  // The discovery table the link thread looks in (tests name their own).
  std::string discovery_name;

  // The link thread, and what wakes it early when the kit stops.
  std::thread thread;
  std::mutex wake_lock;
  std::condition_variable wake;
};

// Status change: writes "status: {}" and replaces the text when it differs.
void set_status(KitLink& link, const std::string& text);
std::string status_text(KitLink& link);

std::optional<KitAnchor> read_anchor(KitLink& link);

// Window return: moves a window that the link moved off-screen back.
void return_window(KitLink& link);

// Takes the oldest entry of a queue; nothing when it is empty or poisoned.
template <class T>
std::optional<T> take_front(Poisonable<std::deque<T>>& queue) {
  return queue.use([](std::deque<T>& entries, bool poisoned) -> std::optional<T> {
    if (poisoned || entries.empty()) return std::nullopt;
    T front = std::move(entries.front());
    entries.pop_front();
    return front;
  });
}

}  // namespace korvex_unreal
