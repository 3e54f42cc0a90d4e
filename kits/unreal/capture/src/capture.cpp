// The Direct3D 12 capture's bookkeeping: the capture state under the capture
// lock, the lock-free values the replaced methods read first, arming, target
// tracking (creations, transitions per command list, submissions) and the
// copy with its publishing in layer 0.
//
// Generations of shared objects: when the colour target's size or format
// changes, a new generation is made and announced; the previous one is kept
// until its fence has passed the last value signalled on it (the GPU may still
// be copying into it), and released at a later copy once it has.
#include "korvex/unreal/capture/capture.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "install_once.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/unreal/capture/capture11.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/capture/testing.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "layer_announce.hpp"
#include "texts.hpp"

namespace korvex_unreal::capture {
namespace {

namespace layers = korvex_protocol::layers;

// Games move their targets every frame, so only the first transitions are logged; the count itself
// goes on.
constexpr std::uint32_t TRANSITION_LOG_LIMIT = 60;
// Must match the allocator range 0..3 of SharedSet12::record_copy.
constexpr std::uint32_t ALLOCATORS = 4;
// The format announced for the shared depth texture, whether the game's own depth target has
// format 39 or 41.
constexpr std::uint32_t DEPTH_FORMAT = 41;

enum class Kind { Color, Depth };

// A render target of the game. The reference on the resource is held from on_target_created until
// forget gives it back.
struct Target {
  void* resource = nullptr;
  // The queue of the last submission that moved this target; null until there was one, and
  // on_present doesn't copy before that.
  void* queue = nullptr;
  std::uint64_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint32_t flags = 0;
  bool single = false;
  // The state after the last submission, not the last recording. The copy's barriers start from it
  // and return to it, so a wrong value here would give the GPU a wrong transition.
  std::uint32_t state = 0;
  // Set when a submitted transition enters one of WRITE_STATES, cleared once a copy has been
  // published. A skipped copy leaves it set, so the frame can be tried again.
  bool written = false;
};

struct Shared12 {
  std::unique_ptr<SharedSet12> set;
  std::string name;
  Luid luid;
  // The connection count at the last announcement. 0 means not announced, since the first
  // connection already counts as 1.
  std::uint64_t announced = 0;
  std::uint32_t width = 0, height = 0, generation = 0, format = 0;
  // The last value signalled for this generation; it starts again at 0 with each new one.
  std::uint64_t fence_value = 0;
  // For each allocator, the fence value of the last copy recorded on it. It may be used again once
  // the fence has reached that value; 0 means not used yet.
  std::array<std::uint64_t, ALLOCATORS> allocators{};
};

struct Retired {
  std::unique_ptr<SharedSet12> set;
  std::uint64_t last_value = 0;
};

// Everything here is read and changed under the capture lock. Arming again keeps the counters, the
// generation number and the shared objects, and drops only the targets and the pending
// transitions.
struct State {
  std::deque<std::uint64_t> camera_ids;
  std::optional<Shared12> shared;
  std::vector<Retired> retired;
  std::optional<Target> color, depth;
  // Transitions recorded on each command list but not yet submitted, in recording order. Lists may
  // be recorded in another order than they run, so a target's state changes only at the
  // submission.
  std::unordered_map<void*, std::vector<std::pair<void*, std::uint32_t>>> pending;
  std::uint64_t frame_id = 0, copies = 0, copies_at_present = 0, skipped_busy = 0, skipped_gpu_busy = 0,
                skipped_no_link = 0, presents = 0;
  std::uint32_t transitions = 0, enhanced_barriers = 0;
  std::uint32_t armed = 0, width = 0, height = 0;
  std::uint32_t generation = 0;
  // Stops all copying until expect_targets arms the capture again with a size.
  bool failed = false;
};

std::mutex capture_lock;
// Empty until the first successful arming; the entry points do nothing while it is.
std::optional<State> capture_state;
InstallOnce install12;

// Copies of the target addresses for the replaced methods, which look here before they take the
// lock. They must change together with the targets in the state.
std::atomic<void*> color_target{nullptr};
std::atomic<void*> depth_target{nullptr};
// Mirrors pending.size(), so that on_list_reset can return without the lock when nothing is
// pending.
std::atomic<std::size_t> pending_lists{0};
std::atomic<void*> copy_list{nullptr};
std::atomic<bool> watch_creations{false};
std::atomic<std::uint64_t> handed{0};

bool is_colour_format(std::uint32_t format) {
  return format == 27 || format == 28 || format == 29 || format == 87 || format == 90 || format == 91;
}
// Maps each accepted colour format to one of two shared formats: 27, 28 and 29 give 28, while 87,
// 90 and 91 give 87.
std::uint32_t shared_colour_format(std::uint32_t format) { return format >= 87 ? 87 : 28; }

const char* kind_name(Kind kind) { return kind == Kind::Color ? "Color" : "Depth"; }

// Gives back the reference but leaves the lock-free address alone; the caller has to clear or
// replace that.
void forget(std::optional<Target>& target) {
  if (!target) return;
  platform().gpu12().release(target->resource);
  target.reset();
}

void forget_targets(State& state) {
  forget(state.color);
  forget(state.depth);
  color_target.store(nullptr);
  depth_target.store(nullptr);
}

void clear_pending(State& state) {
  state.pending.clear();
  pending_lists.store(0);
}

// Previous generations whose fence has passed their last value go now.
void release_retired(State& state) {
  // A generation that never carried a copy has last value 0 and can go at once.
  std::erase_if(state.retired, [](Retired& old) { return old.set->completed() >= old.last_value; });
}

// Passes the size on unchanged, so a release (width 0) reaches the Direct3D 11 side too.
void arm_d3d11_side(std::uint32_t width, std::uint32_t height, bool depth) {
  if (platform().runtime_loaded("d3d11.dll")) capture11::expect_targets(width, height, depth);
}

// The copy of one frame and its publishing; the capture lock is held.
class FrameCopy final : public ChannelWork {
 public:
  FrameCopy(State& state, void* queue, bool at_present, std::uint64_t connection)
      : state_(state), queue_(queue), at_present_(at_present), connection_(connection) {}

  // Goes from the checks to the shared objects, a free buffer, a free allocator, the recording,
  // the submission and the publishing. Each way out after the buffer was taken gives it back,
  // otherwise the layer would run out of buffers.
  void run(korvex_protocol::GuestChannel* channel) override {
    if (!channel) {
      ++state_.skipped_no_link;
      return;
    }
    Gpu12& gpu = platform().gpu12();
    if (gpu.queue_kind(queue_) != QueueKind::Direct) {
      log_line(texts::NON_GRAPHICS_QUEUE);
      state_.failed = true;
      return;
    }
    if (!state_.color || !state_.depth) return;
    Target& color = *state_.color;
    Target& depth = *state_.depth;
    const auto width = static_cast<std::uint32_t>(color.width);
    const std::uint32_t format = shared_colour_format(color.format);
    // The mapped format is compared, so a change from 28 to 29 keeps the generation, while a
    // change from 28 to 87 makes a new one.
    if (!state_.shared || state_.shared->width != width || state_.shared->height != color.height ||
        state_.shared->format != format) {
      // Raised before the attempt, so the name built from it isn't used twice by this process,
      // even when the creation fails.
      const std::uint32_t generation = ++state_.generation;
      const std::string name = texts::base_name12(korvex_base::system::current_process_id(), generation);
      auto made = gpu.create_shared(color.resource, width, color.height, format, name);
      if (!made) {
        log_line(texts::cant_create_shared(texts::PREFIX, made.error()));
        state_.failed = true;
        return;
      }
      log_line(texts::shared_made(width, color.height, format, generation));
      // Must be known before record_copy runs. Its barriers name the game's targets, and if they
      // pass through the replaced method, on_resource_barrier would try to take the capture lock
      // this thread already holds.
      copy_list.store((*made)->copy_list());
      // The old set keeps its last signalled value, by which release_retired later knows that the
      // GPU is done with it.
      if (state_.shared) state_.retired.push_back({std::move(state_.shared->set), state_.shared->fence_value});
      Shared12 next;
      next.luid = (*made)->adapter();
      next.set = std::move(*made);
      next.name = name;
      next.width = width;
      next.height = color.height;
      next.format = format;
      next.generation = generation;
      state_.shared = std::move(next);
    }
    Shared12& shared = *state_.shared;
    // A new connection hasn't heard of the textures yet, so they are announced once per connection
    // and per generation.
    if (shared.announced != connection_) {
      announce_layer(*channel, LayerAnnouncement{texts::PREFIX, shared.name, shared.luid, shared.width, shared.height,
                                                 shared.format, DEPTH_FORMAT, shared.generation});
      shared.announced = connection_;
    }
    const auto buffer = take_buffer(*channel);
    if (!buffer) {
      ++state_.skipped_busy;
      return;
    }
    const std::uint64_t completed = shared.set->completed();
    std::optional<std::uint32_t> allocator;
    // Takes the first allocator the GPU has finished with: with stored values 5, 6, 3, 4 and a
    // completed value of 4, it is index 2.
    for (std::uint32_t i = 0; i < ALLOCATORS && !allocator; ++i) {
      if (shared.allocators[i] <= completed) allocator = i;
    }
    if (!allocator) {
      give_back_buffer(*channel, *buffer);
      ++state_.skipped_gpu_busy;
      return;
    }
    std::vector<CopyBarrier> to_copy, back;
    // A target already in the copy state gets no barrier, because a transition needs two different
    // states. One in 0x80 goes from 0x80 to 0x800 and back, so the game finds it as it left it.
    for (Target* target : {&color, &depth}) {
      if (target->state == STATE_COPY_SOURCE) continue;
      to_copy.push_back({target->resource, target->state, STATE_COPY_SOURCE});
      back.push_back({target->resource, STATE_COPY_SOURCE, target->state});
    }
    auto recorded = shared.set->record_copy(*allocator, to_copy, back, color.resource, depth.resource, *buffer);
    if (!recorded) {
      log_line(texts::recording_failed(recorded.error()));
      give_back_buffer(*channel, *buffer);
      state_.failed = true;
      return;
    }
    // The new value is signalled behind the copy on the same queue, so reaching it means the copy
    // has finished.
    ++shared.fence_value;
    shared.set->submit(queue_);
    if (auto signalled = shared.set->signal(queue_, shared.fence_value); !signalled) {
      log_line(texts::signal_failed(signalled.error()));
    }
    shared.allocators[*allocator] = shared.fence_value;
    ++state_.frame_id;
    // The newest camera id, or 0 when the game has given none.
    const std::uint64_t camera = state_.camera_ids.empty() ? 0 : state_.camera_ids.back();
    publish_buffer(*channel, *buffer,
                   layers::BufferStamp{state_.frame_id, shared.fence_value, camera, shared.generation});
    // Both targets must be written again before the next copy, so Present doesn't copy the same
    // frame a second time.
    color.written = false;
    depth.written = false;
    ++state_.copies;
    handed.fetch_add(1);
    if (at_present_) ++state_.copies_at_present;
    if (state_.copies == 1) log_line(texts::first_frame(at_present_));
  }

 private:
  State& state_;
  void* queue_;
  bool at_present_;
  std::uint64_t connection_;
};

// Copies and publishes one frame; the capture lock is held.
void capture_frame(State& state, void* queue, bool at_present) {
  // Comes before the test for a failure, so old generations are still released after copying has
  // stopped.
  release_retired(state);
  if (state.failed) return;
  LinkPort* link = link_port();
  if (!link) return;
  FrameCopy copy(state, queue, at_present, link->connection_count());
  link->with_channel(copy);
}

}  // namespace

// ---- arming ----

void expect_targets(std::uint32_t width, std::uint32_t height, bool depth) {
  // Decides which side is armed. A width of 0 is a release and passes the depth test below, so it
  // reaches both sides; a missing or switched-off Direct3D 12 leaves the request to Direct3D 11
  // alone.
  if (!platform().runtime_loaded("d3d12.dll") || debug_switch("no_d3d12")) {
    arm_d3d11_side(width, height, depth);
    return;
  }
  // The Direct3D 12 copy needs both targets, so a request without depth can only be served by the
  // other side.
  if (width != 0 && !depth) {
    log_line(texts::NO_DEPTH_ON_D3D12);
    arm_d3d11_side(width, height, depth);
    return;
  }
  if (width != 0 && height != 0) {
    // The hooks are installed before the capture is armed, and outside the capture lock. If that
    // fails, Direct3D 11 still gets its chance.
    if (const auto error = install12.run([] { return platform().install_d3d12(); })) {
      log_line(texts::cant_hook_d3d12(*error));
      arm_d3d11_side(width, height, depth);
      return;
    }
    {
      std::lock_guard guard(capture_lock);
      if (!capture_state) {
        capture_state.emplace();
      } else {
        forget_targets(*capture_state);
        clear_pending(*capture_state);
      }
      color_target.store(nullptr);
      depth_target.store(nullptr);
      pending_lists.store(0);
      capture_state->armed = 1;
      capture_state->width = width;
      capture_state->height = height;
      capture_state->failed = false;
      // Switched on only after the size is set, since on_target_created compares every creation
      // with it.
      watch_creations.store(true);
      log_line(texts::expecting(width, height));
    }
    // Both sides search at once until one has found its targets. The block above has ended by now,
    // so the capture lock is free if the other side calls disarm.
    arm_d3d11_side(width, height, depth);
    return;
  }
  {
    std::lock_guard guard(capture_lock);
    if (capture_state) {
      // Creations are no longer examined from here on; then the references go back to the game's
      // objects. The shared textures stay for a later arming.
      watch_creations.store(false);
      forget_targets(*capture_state);
      capture_state->armed = 0;
      clear_pending(*capture_state);
      log_line(texts::RELEASED);
    }
  }
  arm_d3d11_side(width, height, depth);
}

// Asks the Direct3D 11 side first, since having its targets is enough for the answer 2. Here both
// colour and depth are needed for it.
std::uint32_t targets_state() {
  if (capture11::targets_state() == 2) return 2;
  std::lock_guard guard(capture_lock);
  if (!capture_state) return 0;
  if (capture_state->color && capture_state->depth) return 2;
  return capture_state->armed;
}

// Only ends the search: targets already found stay, with their references.
void disarm() {
  watch_creations.store(false);
  std::lock_guard guard(capture_lock);
  if (capture_state) capture_state->armed = 0;
}

// Relaxed reads are enough for a first look, because the entry points check the state again under
// the lock before they change it.
bool target_known() noexcept {
  return color_target.load(std::memory_order_relaxed) != nullptr ||
         depth_target.load(std::memory_order_relaxed) != nullptr;
}
bool watching_creations() noexcept { return watch_creations.load(std::memory_order_relaxed); }
void* kit_copy_list() noexcept { return copy_list.load(std::memory_order_relaxed); }
std::uint64_t frames_handed() noexcept { return handed.load(); }

// ---- target tracking ----

void on_target_created(const CreatedResource& created) noexcept {
  // Records whether the reference was kept and whether the search is over, so that both can be
  // acted on after the lock is released.
  bool taken = false, both = false;
  try {
    std::lock_guard guard(capture_lock);
    State* state = capture_state ? &*capture_state : nullptr;
    // Only a single texture of exactly the expected size counts, and flag bit 0 must be set for a
    // depth target as well.
    if (state && state->armed == 1 && (created.flags & 1) != 0 && created.single && created.width == state->width &&
        created.height == state->height) {
      std::optional<Kind> kind;
      if (is_colour_format(created.format)) {
        kind = Kind::Color;
      } else if (created.format == 39 || created.format == 41) {
        kind = Kind::Depth;
      } else {
        log_line(texts::not_ours(texts::PREFIX, state->width, state->height, created.format));
      }
      // The tracking follows plain resource states, and a resource created with a layout has none
      // to start from. It isn't taken, and copying stops.
      if (kind && created.barrier_layout) {
        log_line(texts::barrier_layout(kind_name(*kind)));
        state->failed = true;
      } else if (kind) {
        log_line(texts::found_target(kind_name(*kind), created.resource, created.format, created.initial_state));
        std::optional<Target>& slot = *kind == Kind::Color ? state->color : state->depth;
        // Until both kinds are known, a later match replaces an earlier one: of two fitting colour
        // textures created before the depth target, the second is kept.
        forget(slot);
        slot = Target{created.resource, nullptr,        created.width,         created.height, created.format,
                      created.flags,    created.single, created.initial_state, false};
        (*kind == Kind::Color ? color_target : depth_target).store(created.resource);
        taken = true;
        if (state->color && state->depth) {
          watch_creations.store(false);
          log_line(texts::BOTH_FOUND);
          both = true;
        }
      }
    }
  } catch (...) {
  }
  try {
    // Has its own try block, so a reference that wasn't kept is given back even when the work
    // above threw.
    if (!taken) platform().gpu12().release(created.resource);
    if (both) capture11::disarm();
  } catch (...) {
  }
}

void on_resource_barrier(void* list, std::span<const ResourceBarrier> barriers) noexcept {
  if (list == copy_list.load(std::memory_order_relaxed)) return;
  void* const color = color_target.load(std::memory_order_relaxed);
  void* const depth = depth_target.load(std::memory_order_relaxed);
  try {
    std::vector<std::pair<void*, std::uint32_t>> moved;
    for (const ResourceBarrier& barrier : barriers) {
      // Of a split barrier only the end half counts, because the new state isn't reached at its
      // beginning.
      if (barrier.type != 0 || (barrier.flags & 1) != 0 || !barrier.resource) continue;
      if (barrier.resource == color || barrier.resource == depth)
        moved.emplace_back(barrier.resource, barrier.state_after);
    }
    // Most calls in a frame can end here without the lock, as they name no target.
    if (moved.empty()) return;
    std::lock_guard guard(capture_lock);
    if (!capture_state) return;
    State& state = *capture_state;
    for (const auto& [resource, after] : moved) {
      if (state.transitions < TRANSITION_LOG_LIMIT) {
        log_line(texts::list_moves(list, resource == color ? "color" : "depth", after));
      }
      ++state.transitions;
    }
    auto& entry = state.pending[list];
    // Appended in order, so a list that moves a target twice leaves it in the later state.
    entry.insert(entry.end(), moved.begin(), moved.end());
    pending_lists.store(state.pending.size());
  } catch (...) {
  }
}

void on_list_reset(void* list) noexcept {
  // A reset throws away what was recorded, so transitions that were never submitted must not reach
  // a target's state.
  if (list == copy_list.load(std::memory_order_relaxed) || pending_lists.load() == 0) return;
  try {
    std::lock_guard guard(capture_lock);
    if (!capture_state) return;
    if (capture_state->pending.erase(list) != 0) {
      log_line(texts::list_reset(list));
      pending_lists.store(capture_state->pending.size());
    }
  } catch (...) {
  }
}

void on_execute_command_lists(void* queue, std::span<void* const> lists, Submission& game) noexcept {
  bool submitted = false;
  try {
    // Held over the game's submission as well as the kit's, so that states are applied in the
    // order the submissions are made and the copy directly follows the one that finished the
    // frame.
    std::unique_lock guard(capture_lock);
    // Set before the call: if the submission itself throws, the handler below must not make it a
    // second time, but if taking the lock threw, it still has to.
    submitted = true;
    game.submit();
    if (!capture_state || capture_state->pending.empty()) return;
    State& state = *capture_state;
    bool changed = false;
    for (void* list : lists) {
      const auto entry = state.pending.find(list);
      if (entry == state.pending.end()) continue;
      for (const auto& [resource, after] : entry->second) {
        for (std::optional<Target>* target : {&state.color, &state.depth}) {
          // A list may still name a texture that has since been replaced as the target; its
          // transitions are passed over.
          if (!*target || (*target)->resource != resource) continue;
          (*target)->state = after;
          (*target)->written = (*target)->written || (after & WRITE_STATES) != 0;
          (*target)->queue = queue;
          changed = true;
        }
      }
      state.pending.erase(entry);
    }
    pending_lists.store(state.pending.size());
    // A frame is complete when both targets were written since the last copy and both have left
    // the write states. Moving colour to 0x4 marks it as written (0x4 & 0x151C is not 0), and
    // moving it on to 0x80 makes it ready.
    if (changed && state.color && state.depth && state.color->written && state.depth->written &&
        (state.color->state & WRITE_STATES) == 0 && (state.depth->state & WRITE_STATES) == 0) {
      capture_frame(state, queue, false);
    }
  } catch (...) {
    if (!submitted) game.submit();
  }
}

void on_enhanced_barrier(void* list, std::span<const BarrierGroup> groups) noexcept {
  if (list == copy_list.load(std::memory_order_relaxed)) return;
  void* const color = color_target.load(std::memory_order_relaxed);
  void* const depth = depth_target.load(std::memory_order_relaxed);
  try {
    for (const BarrierGroup& group : groups) {
      if (group.type != 1 || !group.barriers) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(group.barriers);
      for (std::uint32_t i = 0; i < group.count; ++i) {
        void* resource;
        // The pointer of barrier i lies at 64 * i + 24, so for i = 2 at byte 152. Copying the
        // bytes out avoids reading through a type the buffer wasn't declared with.
        std::memcpy(&resource, bytes + 64 * static_cast<std::size_t>(i) + 24, sizeof resource);
        if (!resource || (resource != color && resource != depth)) continue;
        std::lock_guard guard(capture_lock);
        if (capture_state) {
          if (capture_state->enhanced_barriers == 0) log_line(texts::ENHANCED);
          ++capture_state->enhanced_barriers;
        }
        // One match is enough: a call raises the count by one at most, and the targets' states
        // aren't changed here.
        return;
      }
    }
  } catch (...) {
  }
}

void on_present() noexcept {
  if (!target_known()) return;
  try {
    std::lock_guard guard(capture_lock);
    if (!capture_state) return;
    State& state = *capture_state;
    ++state.presents;
    // Catches frames whose targets are still in a write state at Present, which the submission
    // test passes over; the copy's barriers start from that state. A frame already copied at a
    // submission has its written marks cleared and isn't copied again.
    if (state.color && state.depth && state.color->written && state.depth->written && state.color->queue &&
        state.depth->queue) {
      capture_frame(state, state.color->queue, true);
    }
  } catch (...) {
  }
}

// ---- camera ids and statistics ----

void frame_captured(std::uint64_t camera_id) {
  capture11::frame_captured(camera_id);
  // Once the Direct3D 11 side has its targets, the ids are of use only there.
  if (capture11::targets_state() == 2) return;
  std::lock_guard guard(capture_lock);
  if (!capture_state) return;
  // Keeps the last four: after ids 1 to 5, the queue holds 2 to 5.
  capture_state->camera_ids.push_back(camera_id);
  while (capture_state->camera_ids.size() > 4) capture_state->camera_ids.pop_front();
}

std::string stats_text() {
  // Only one side is described, and the Direct3D 11 side takes precedence once it has its targets.
  if (capture11::targets_state() == 2) return capture11::stats_text();
  std::lock_guard guard(capture_lock);
  if (!capture_state) return std::string(texts::NOT_STARTED);
  const State& s = *capture_state;
  const auto target_text = [](const std::optional<Target>& target) {
    return target ? fmt::format("{} state 0x{:x}", texts::format_text(target->format), target->state)
                  : std::string("missing");
  };
  return fmt::format(
      "expect {}; color {}; depth {}; transitions {}; enhanced barriers {}; copies {} ({} at Present); skipped: "
      "Korvex busy {}, GPU busy {}, no Korvex {}; presents {}{}",
      texts::expected_text(s.armed == 1, s.width, s.height), target_text(s.color), target_text(s.depth), s.transitions,
      s.enhanced_barriers, s.copies, s.copies_at_present, s.skipped_busy, s.skipped_gpu_busy, s.skipped_no_link,
      s.presents, s.failed ? texts::FAILED_SUFFIX : "");
}

void reset_capture12_for_tests() {
  std::lock_guard guard(capture_lock);
  // Must come before the state is destroyed, which would lose the addresses without giving back
  // their references.
  if (capture_state) forget_targets(*capture_state);
  capture_state.reset();
  install12.reset();
  color_target.store(nullptr);
  depth_target.store(nullptr);
  pending_lists.store(0);
  copy_list.store(nullptr);
  watch_creations.store(false);
  handed.store(0);
}

}  // namespace korvex_unreal::capture
