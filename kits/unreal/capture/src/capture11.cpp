// The Direct3D 11 capture's bookkeeping: its state under the D3D11 capture
// lock, arming, the target check of each created texture, and the copy at
// Present with its publishing in layer 0. A new generation of shared textures
// (a new size) keeps the previous one until its fence has passed the last
// value signalled on it, then releases it.
#include "korvex/unreal/capture/capture11.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "install_once.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/unreal/capture/capture.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/capture/testing.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "layer_announce.hpp"
#include "texts.hpp"

namespace korvex_unreal::capture11 {
namespace {

using capture::Gpu11;
using capture::SharedSet11;
namespace layers = korvex_protocol::layers;
namespace texts = capture::texts;

// The layer is announced with this format whatever format the game's colour texture has.
// DEPTH_FORMAT is announced only when a depth texture is copied too, otherwise 0.
constexpr std::uint32_t SHARED_COLOUR_FORMAT = 28;
constexpr std::uint32_t DEPTH_FORMAT = 41;

// Everything here is read and written under capture_lock. It has no destructor of its own, so
// color and depth must go through forget_targets before the state is dropped.
struct State11 {
  std::deque<std::uint64_t> camera_ids;
  std::unique_ptr<SharedSet11> shared;
  std::string name;
  std::uint32_t shared_width = 0, shared_height = 0;
  std::vector<std::unique_ptr<SharedSet11>> retired;
  void* color = nullptr;  // counted references
  void* depth = nullptr;
  // announced holds the connection count of the last announcement, and 0 means the current shared
  // set still has to be announced.
  std::uint64_t announced = 0, frame_id = 0, copies = 0, skipped_busy = 0, skipped_no_link = 0, presents = 0;
  std::uint32_t armed = 0, width = 0, height = 0, generation = 0;
  // Once failed is set, on_present makes no more copies until expect_targets arms the capture
  // again.
  bool depth_wanted = false, failed = false;
};

std::mutex capture_lock;
std::optional<State11> capture_state;
capture::InstallOnce install11;
// Lets watching_textures answer without the lock. The decision that counts is armed, checked again
// under capture_lock.
std::atomic<bool> watch_textures{false};
std::atomic<std::uint64_t> handed{0};

Gpu11& gpu() { return capture::platform().gpu11(); }

// Call with capture_lock held. The shared set itself stays, so new targets of the same size reuse
// it without a new generation; only its sources are made again.
void forget_targets(State11& state) {
  if (state.color) gpu().release(state.color);
  if (state.depth) gpu().release(state.depth);
  state.color = state.depth = nullptr;
  if (state.shared) state.shared->forget_sources();
}

// References held for the length of one copy.
struct Held {
  void* object = nullptr;
  Held() = default;
  explicit Held(void* held) : object(held) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (object) gpu().release(object);
  }
};

// One attempt to copy a frame, run by the link inside on_present, which keeps capture_lock and the
// texture references for the whole call. A null channel or a busy buffer only skips the frame,
// while a Direct3D error sets failed.
class PresentCopy final : public capture::ChannelWork {
 public:
  PresentCopy(State11& state, void* color, void* depth, std::uint64_t connection)
      : state_(state), color_(color), depth_(depth), connection_(connection) {}

  void run(korvex_protocol::GuestChannel* channel) override {
    if (!channel) {
      ++state_.skipped_no_link;
      return;
    }
    auto device = gpu().device_of(color_);
    if (!device) {
      log_line(texts::targets_device11(device.error()));
      state_.failed = true;
      return;
    }
    // Declared before context_held, so it is destroyed after it: the context is released first,
    // then the device.
    const Held device_held(*device);
    const capture::TextureInfo11 info = gpu().describe(color_);
    // True for the first copy and after a size change. Going from 1920x1080 to 2560x1440 makes
    // generation 2 after generation 1, with a new name, and the old set moves to retired.
    if (!state_.shared || state_.shared_width != info.width || state_.shared_height != info.height) {
      const std::uint32_t generation = ++state_.generation;
      const std::string name = texts::base_name11(korvex_base::system::current_process_id(), generation);
      auto made = gpu().create_shared(*device, info.width, info.height, name);
      if (!made) {
        log_line(texts::cant_create_shared(texts::PREFIX11, made.error()));
        state_.failed = true;
        return;
      }
      log_line(texts::shared_made11(info.width, info.height, (*made)->adapter(), name));
      // The old set has to be moved out before the assignment below, which would otherwise destroy
      // it at once, while its fence may still be pending.
      if (state_.shared) state_.retired.push_back(std::move(state_.shared));
      state_.shared = std::move(*made);
      state_.name = name;
      state_.shared_width = info.width;
      state_.shared_height = info.height;
      state_.announced = 0;
    }
    SharedSet11& shared = *state_.shared;
    if (!shared.has_sources()) {
      if (auto made = shared.make_sources(color_, depth_); !made) {
        log_line(texts::with_prefix11(made.error()));
        state_.failed = true;
        return;
      }
    }
    // Announces once per connection and once per shared set. With announced 2 and connection 3 the
    // layer is described again to the new connection; later frames on connection 3 skip this.
    if (state_.announced != connection_) {
      capture::announce_layer(
          *channel, capture::LayerAnnouncement{texts::PREFIX11, state_.name, shared.adapter(), state_.shared_width,
                                               state_.shared_height, SHARED_COLOUR_FORMAT, depth_ ? DEPTH_FORMAT : 0,
                                               state_.generation});
      state_.announced = connection_;
    }
    // From here the buffer belongs to this call, so every later exit must either give it back or
    // publish it. Having none is no failure, and the next Present tries again.
    const auto buffer = capture::take_buffer(*channel);
    if (!buffer) {
      ++state_.skipped_busy;
      return;
    }
    auto context = gpu().immediate_context(*device);
    if (!context) {
      capture::give_back_buffer(*channel, *buffer);
      log_line(texts::context11(context.error()));
      state_.failed = true;
      return;
    }
    const Held context_held(*context);
    auto value = shared.copy_in(*context, *buffer);
    if (!value) {
      capture::give_back_buffer(*channel, *buffer);
      log_line(texts::copy_failed11(value.error()));
      state_.failed = true;
      return;
    }
    // Advanced only after a copy succeeded, so skipped frames leave no gaps and the first
    // published frame is 1.
    ++state_.frame_id;
    // The newest camera id goes with the frame, or 0 if frame_captured has not delivered one yet.
    const std::uint64_t camera = state_.camera_ids.empty() ? 0 : state_.camera_ids.back();
    capture::publish_buffer(*channel, *buffer, layers::BufferStamp{state_.frame_id, *value, camera, state_.generation});
    ++state_.copies;
    handed.fetch_add(1);
    if (state_.copies == 1) log_line(texts::FIRST_FRAME11);
  }

 private:
  State11& state_;
  void* color_;
  void* depth_;
  std::uint64_t connection_;
};

}  // namespace

// Drops the old targets first, so the search starts afresh, then arms for the new size. A zero in
// either dimension disarms instead, so 0x1080 counts as a release.
void expect_targets(std::uint32_t width, std::uint32_t height, bool depth) {
  {
    std::lock_guard guard(capture_lock);
    if (!capture_state) {
      capture_state.emplace();
    } else {
      forget_targets(*capture_state);
    }
  }
  if (width != 0 && height != 0) {
    // capture_lock is not held here, so threads in on_present and on_texture_created do not wait
    // for the install.
    if (const auto error = install11.run([] { return capture::platform().install_d3d11(); })) {
      log_line(texts::cant_hook_d3d11(*error));
      return;
    }
    std::lock_guard guard(capture_lock);
    capture_state->armed = 1;
    capture_state->width = width;
    capture_state->height = height;
    capture_state->depth_wanted = depth;
    capture_state->failed = false;
    watch_textures.store(true);
    log_line(texts::expecting11(width, height, depth));
    return;
  }
  std::lock_guard guard(capture_lock);
  capture_state->armed = 0;
  watch_textures.store(false);
  log_line(texts::RELEASED11);
}

// Gives 2 once all wanted targets are held, even after disarm, otherwise armed. Colour found with
// depth still missing gives 1 while armed and 0 after disarm.
std::uint32_t targets_state() {
  std::lock_guard guard(capture_lock);
  if (!capture_state) return 0;
  if (capture_state->color && (capture_state->depth || !capture_state->depth_wanted)) return 2;
  return capture_state->armed;
}

void disarm() {
  watch_textures.store(false);
  std::lock_guard guard(capture_lock);
  if (capture_state) capture_state->armed = 0;
}

// Relaxed is enough because the flag protects no data: a stale true costs only one locked check in
// on_texture_created.
bool watching_textures() noexcept { return watch_textures.load(std::memory_order_relaxed); }
std::uint64_t frames_handed() noexcept { return handed.load(); }

void on_texture_created(const CreatedTexture& created) noexcept {
  bool both = false;
  try {
    std::lock_guard guard(capture_lock);
    if (!capture_state || capture_state->armed != 1) return;
    State11& state = *capture_state;
    // Depth textures have to pass this test too, including the 0x20 bit, before their format is
    // looked at.
    if (created.mip_levels != 1 || created.array_size != 1 || (created.bind_flags & 0x20) == 0 ||
        created.sample_count != 1 || created.width != state.width || created.height != state.height) {
      return;
    }
    const std::uint32_t f = created.format;
    const bool colour = f == 27 || f == 28 || f == 29 || f == 87 || f == 90 || f == 91;
    // The first match wins. When armed with depth, format 87 fills color and leaves both false,
    // then format 41 fills depth and sets both. Another format 87 in between is only logged as not
    // ours.
    if (colour && !state.color) {
      log_line(texts::found11("color", f));
      // The added reference keeps the texture alive after the game lets go of it, until
      // forget_targets releases it.
      gpu().add_ref(created.texture);
      state.color = created.texture;
      both = state.depth || !state.depth_wanted;
    } else if (state.depth_wanted && (f == 39 || f == 41) && !state.depth) {
      log_line(texts::found11("depth", f));
      gpu().add_ref(created.texture);
      state.depth = created.texture;
      both = state.color != nullptr;
    } else {
      log_line(texts::not_ours(texts::PREFIX11, state.width, state.height, f));
    }
    if (both) {
      watch_textures.store(false);
      log_line(texts::FOUND11);
    }
  } catch (...) {
    both = false;
  }
  try {
    // Called after the guard's scope has ended, since this file's disarm takes capture_lock and a
    // std::mutex can't be locked twice by one thread.
    if (both) capture::disarm();
  } catch (...) {
  }
}

void on_present() noexcept {
  try {
    std::lock_guard guard(capture_lock);
    if (!capture_state) return;
    State11& state = *capture_state;
    ++state.presents;
    // Done before the early returns, so old sets are released even when copying has stopped. A set
    // whose last signalled value is 7 stays at completed 6 and goes at 7.
    std::erase_if(state.retired,
                  [](const std::unique_ptr<SharedSet11>& old) { return old->completed() >= old->last_signalled(); });
    if (state.failed || !state.color) return;
    gpu().add_ref(state.color);
    const Held color(state.color);
    Held depth;
    if (state.depth) {
      gpu().add_ref(state.depth);
      depth.object = state.depth;
    }
    // With depth wanted, colour alone is never copied; without it, the copy runs with a null
    // depth.
    if (state.depth_wanted && !state.depth) return;
    capture::LinkPort* link = capture::link_port();
    if (!link) return;
    PresentCopy copy(state, color.object, depth.object, link->connection_count());
    link->with_channel(copy);
  } catch (...) {
  }
}

void frame_captured(std::uint64_t camera_id) {
  std::lock_guard guard(capture_lock);
  if (!capture_state) return;
  // Keeps the last four ids: after 1 to 5 the queue holds 2 to 5, and the next copy is stamped
  // with 5.
  capture_state->camera_ids.push_back(camera_id);
  while (capture_state->camera_ids.size() > 4) capture_state->camera_ids.pop_front();
}

std::string stats_text() {
  std::lock_guard guard(capture_lock);
  if (!capture_state) return std::string(texts::NOT_STARTED11);
  const State11& s = *capture_state;
  return fmt::format(
      "capture (D3D11): expect {}; color {}; depth {}; copies {}; skipped: Korvex busy {}, no Korvex {}; presents {}{}",
      texts::expected_text(s.armed == 1, s.width, s.height), s.color ? "found" : "missing",
      s.depth ? "found" : "missing", s.copies, s.skipped_busy, s.skipped_no_link, s.presents,
      s.failed ? texts::FAILED_SUFFIX : "");
}

void reset_capture11_for_tests() {
  std::lock_guard guard(capture_lock);
  // Must come before the reset, which would lose the raw pointers without releasing their
  // references.
  if (capture_state) forget_targets(*capture_state);
  capture_state.reset();
  install11.reset();
  watch_textures.store(false);
  handed.store(0);
}

}  // namespace korvex_unreal::capture11
