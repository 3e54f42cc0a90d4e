// The Direct3D 12 capture: arming and releasing it (and the choice between the
// Direct3D 12 and 11 sides), recognising the game's colour and depth render
// targets when it creates them, following their transitions through its
// command lists, deciding at a submission that a frame is complete, and
// copying each finished frame into the kit's shared textures, published in
// layer 0 of the channel. The replaced Direct3D methods (src/win/hooks.cpp)
// call the entry points below; the GPU work goes through Gpu12 (gpu.hpp).
//
// Every entry point that stands inside a game's call catches everything of
// the kit's own work: no failure of the kit reaches the game's call.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "korvex/unreal/capture/gpu.hpp"

namespace korvex_unreal::capture {

// D3D12_RESOURCE_STATES
inline constexpr std::uint32_t STATE_COPY_SOURCE = 0x800;
inline constexpr std::uint32_t WRITE_STATES = 0x151C;

// ---- arming (the bodies of korvex_kit_expect_targets and korvex_kit_targets_state) ----
void expect_targets(std::uint32_t width, std::uint32_t height, bool depth);
// 0 not armed, 1 armed and searching, 2 both targets known (either side).
std::uint32_t targets_state();
// Called by the Direct3D 11 side once it found its targets.
void disarm();

// ---- the lock-free look of the replaced methods ----
// Whether a colour or depth target is known (one or two atomic reads).
bool target_known() noexcept;
// Whether texture creations are examined.
bool watching_creations() noexcept;
// The saved entries the replacements call, and the kit's copy list.
void* kit_copy_list() noexcept;

// ---- what the replaced methods do ----
// A resource the game created: its description, and either its initial state
// or the mark that it was created with a barrier layout. Takes over the
// reference held on `resource` (given back through Gpu12::release when it
// doesn't become a target).
struct CreatedResource {
  void* resource;
  std::uint64_t width;
  std::uint32_t height;
  std::uint32_t format;
  std::uint32_t flags;  // D3D12_RESOURCE_FLAGS
  bool single;          // one array slice, one mip level, one sample
  std::uint32_t initial_state;
  bool barrier_layout;
};
void on_target_created(const CreatedResource& created) noexcept;
void on_resource_barrier(void* list, std::span<const ResourceBarrier> barriers) noexcept;
void on_list_reset(void* list) noexcept;
void on_enhanced_barrier(void* list, std::span<const BarrierGroup> groups) noexcept;

// The game's submission, made by `submit` exactly once, under the capture lock.
class Submission {
 public:
  virtual void submit() = 0;

 protected:
  ~Submission() = default;
};
void on_execute_command_lists(void* queue, std::span<void* const> lists, Submission& game) noexcept;

// The Direct3D 12 work at Present.
void on_present() noexcept;

// ---- the game's camera ids and the statistics ----
void frame_captured(std::uint64_t camera_id);
std::string stats_text();

// Counts read by the link thread: frames handed to the host.
std::uint64_t frames_handed() noexcept;

}  // namespace korvex_unreal::capture
