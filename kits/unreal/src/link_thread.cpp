// The link thread's passes. Not connected: claim the offer and open the
// channel (the first failure after a start or a loss is logged). Connected:
// under the channel slot's lock, beat and drain the host-to-guest ring into
// the queues; then decide whether the host is gone (host state 4, or its
// heartbeat stalled for more than 10 s) or whether the window can go
// off-screen (more than 30 frames handed since the connection).
#include "link_thread.hpp"

#include <fmt/format.h>

#include "guard.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "log.hpp"
#include "texts.hpp"

namespace korvex_unreal {

namespace kp = korvex_protocol;
namespace kw = korvex_platform::window;

namespace {

constexpr std::uint32_t HOST_EXITING = 4;

template <class T>
void file_request(Poisonable<std::deque<T>>& queue, T request) {
  queue.use([&](std::deque<T>& entries, bool poisoned) {
    if (!poisoned) entries.push_back(std::move(request));
  });
}

}  // namespace

bool LinkPasses::connect() {
  auto opened = [&]() -> korvex::Result<kp::GuestChannel, kp::ProtocolError> {
    auto name = kp::Discovery::claim(link_.discovery_name, link_.game_id);
    if (!name) return korvex::Err<kp::ProtocolError>{name.error()};
    return kp::GuestChannel::open(*name);
  }();
  if (!opened) {
    if (!failure_logged_) {
      log_fmt(texts::WAITING, opened.error().text());
      failure_logged_ = true;
    }
    return false;
  }
  kp::GuestChannel channel = std::move(*opened);
  channel.set_guest_state(1u);
  channel.beat();
  log_fmt(texts::CONNECTED, channel.name(),
          korvex_platform::d3d12::luid_text({channel.adapter_luid_low(), channel.adapter_luid_high()}));
  // korvex_kit_stop sets the flag before it empties the slot: a channel
  // opened while the kit stops is closed here instead of outliving it.
  const bool stopped = link_.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) {
    if (link_.stop.load()) return true;
    slot = std::move(channel);
    return false;
  });
  if (stopped) return false;
  link_.connections.fetch_add(1);
  link_.spawns.use([](std::deque<kp::Spawn>& entries, bool) { entries.clear(); });
  frames_at_connection_ = frames_();
  set_status(link_, std::string(texts::STATUS_CONNECTED));
  silent_since_.reset();
  failure_logged_ = false;
  return true;
}

void LinkPasses::lose_host(std::string_view reason) {
  set_status(link_, fmt::format(texts::STATUS_LOST, reason));
  return_window(link_);
  silent_since_.reset();
}

void LinkPasses::maybe_move_window() {
  if (frames_() <= frames_at_connection_ + FRAMES_BEFORE_OFF_SCREEN) return;
  link_.window.use([&](std::optional<WindowPlace>& place, bool poisoned) {
    if (poisoned || place || link_.stop.load()) return;
    const auto window = kw::find_main_window(korvex_base::system::current_process_id());
    if (!window) return;
    auto moved = kw::move_window_off_screen(*window);
    if (!moved) {
      log_fmt(texts::OFF_SCREEN_FAILED, moved.error().text());
      return;
    }
    log_fmt(texts::OFF_SCREEN, kw::rect_text(*moved));
    place = WindowPlace{*window, *moved};
  });
}

std::chrono::milliseconds LinkPasses::pass(kp::Clock::time_point now) {
  const bool empty = link_.channel.use([](std::optional<kp::GuestChannel>& slot, bool) { return !slot; });
  if (empty && !connect()) return CONNECT_RETRY;

  std::optional<std::string> reason;
  const bool still_there = link_.channel.use([&](std::optional<kp::GuestChannel>& slot, bool) {
    if (!slot) return false;
    kp::GuestChannel& channel = *slot;
    channel.beat();
    for (;;) {
      auto read = channel.receive();
      if (!read) {
        log_fmt(texts::BAD_MESSAGE, kp::to_text(read.error()));
        if (read.error().mapping_error()) break;  // the mapping itself is gone: nothing more to read
        continue;
      }
      if (!*read) break;
      kp::Message& message = **read;
      if (message.is<kp::Sleep>()) {
        channel.set_guest_state(2u);
      } else if (message.is<kp::Wake>()) {
        channel.forget_host_beat();
        channel.set_guest_state(1u);
      } else if (auto* spawn = message.get_if<kp::Spawn>()) {
        file_request(link_.spawns, *spawn);
      } else if (auto* action = message.get_if<kp::Action>()) {
        file_request(link_.actions, *action);
      } else if (auto* teleport = message.get_if<kp::Teleport>()) {
        file_request(link_.teleports, *teleport);
      } else if (auto* query = message.get_if<kp::Query>()) {
        file_request(link_.queries, QueuedQuery{query->request_id, kp::text_from_bytes(query->text)});
      } else {
        log_fmt(texts::IGNORING, kp::debug_text(message));
      }
    }
    if (channel.host_state() == HOST_EXITING) {
      reason = texts::HOST_CLOSED;
    } else if (channel.host_alive_at(now) == kp::Liveness::Stalled) {
      if (!silent_since_) silent_since_ = now;
      if (now - *silent_since_ > HOST_SILENCE_LIMIT) reason = texts::HOST_SILENT;
    } else {
      silent_since_.reset();
    }
    if (reason) slot.reset();
    return true;
  });
  if (!still_there) return std::chrono::milliseconds(0);
  if (reason) {
    lose_host(*reason);
    return PASS_PAUSE;
  }
  maybe_move_window();
  return PASS_PAUSE;
}

void run_link_thread(KitLink& link) noexcept {
  guarded_void("link", [&] {
    LinkPasses passes(link);
    while (!link.stop.load()) {
      const auto pause = passes.pass(kp::Clock::now());
      std::unique_lock lock(link.wake_lock);
      link.wake.wait_for(lock, pause, [&] { return link.stop.load(); });
    }
  });
}

}  // namespace korvex_unreal
