// Making and stopping the process's link. The first connect with an id makes
// KitLink, hands the frame capture its port and starts the link thread; the
// library is pinned first, so that a loader that unloads it while the thread
// still runs leaves its code mapped. Stopping closes the channel, puts the
// window back and joins the thread, which wakes at once and ends at the start
// of its next pass.
#include "process_link.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "capture_port.hpp"
#include "korvex/platform/processes/module.hpp"
#include "korvex/protocol/names.hpp"
#include "link_thread.hpp"
#include "log.hpp"
#include "texts.hpp"

namespace korvex_unreal {

namespace kp = korvex_protocol;

namespace {

std::atomic<KitLink*> the_link{nullptr};
std::mutex making_lock;
std::string discovery_for_tests;

void link_code_marker() {}

}  // namespace

KitLink* kit_link() noexcept { return the_link.load(); }

void set_discovery_name_for_tests(std::string name) {
  std::lock_guard guard(making_lock);
  discovery_for_tests = std::move(name);
}

void connect_link(std::string_view game_id_bytes) {
  const std::string id = kp::text_from_bytes(game_id_bytes);
  if (id.empty()) {
    log_line(texts::CONNECT_NEEDS_ID);
    return;
  }
  std::lock_guard guard(making_lock);
  if (the_link.load()) return;
  auto* link = new KitLink(id);  // lives until the process ends
  if (!discovery_for_tests.empty()) link->discovery_name = discovery_for_tests;
  link->status.use([&](std::string& text, bool) { text = fmt::format(texts::STATUS_WAITING_AS, id); });
  the_link.store(link);
  attach_capture(*link);
  log_fmt(texts::LOOKING, id);
  korvex_platform::module::pin(reinterpret_cast<const void*>(&link_code_marker));
  try {
    link->thread = std::thread([link] { run_link_thread(*link); });
  } catch (const std::system_error&) {
    // No thread: the link waits for ever, and later connects do nothing.
  }
}

void stop_link() {
  KitLink* link = kit_link();
  if (!link) return;
  link->stop.store(true);
  link->channel.use([](std::optional<kp::GuestChannel>& slot, bool) { slot.reset(); });
  return_window(*link);
  { std::lock_guard wake_guard(link->wake_lock); }
  link->wake.notify_all();
  std::lock_guard guard(making_lock);
  if (link->thread.joinable() && link->thread.get_id() != std::this_thread::get_id()) link->thread.join();
}

}  // namespace korvex_unreal
