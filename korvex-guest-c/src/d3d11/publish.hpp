// Direct3D 11 pictures on a guest handle: the per-handle state, the publishing
// steps, and the process-wide queue of pictures waiting for the render thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/guest/guest.hpp"
#include "korvex_guest.h"

namespace korvex_guest_c {

struct D3d11PictureState {
  gpu::SharedSet shared;
  void* color_source = nullptr;  // compared by address only
  void* depth_source = nullptr;
  gpu::Views views;
  std::uint32_t generation = 0;            // sets made for this handle
  std::uint32_t announced_generation = 0;  // the set generation last announced
  // The guest's picture generation that the announcement made. Anything else
  // on layer 0 since then (a CPU picture defined on the same handle) means the
  // host no longer sees this set: it is announced again.
  std::uint32_t announced_picture = 0;
};

enum class Published { Yes, NoFreeBuffer };

// "Local\Korvex_{pid}_C_g{generation}_{tag}".
std::string set_base_name(std::uint32_t pid, std::uint32_t generation, const D3d11PictureState* state);

korvex::Result<Published, std::string> d3d11_publish(D3d11PictureState& state, korvex_guest::Guest& guest,
                                                     void* context, void* colour, void* depth,
                                                     const KorvexGuestD3D11Options& options, int flags,
                                                     std::uint64_t camera_id);

// The handle's side of korvex_guest_d3d11_publish (lock held by the caller):
// 1 published, 0 no free buffer, -1 failed (the handle's last error set).
std::int32_t publish_on_handle(KorvexGuestHandle& handle, void* context, void* colour, void* depth,
                               const KorvexGuestD3D11Options& options, int flags, std::uint64_t camera_id);

// Removes every queued picture of `handle` (before it is closed).
void forget_queued(KorvexGuestHandle* handle);

inline constexpr std::size_t QUEUE_LIMIT = 16;
inline constexpr std::int32_t TICKET_LIMIT = 1000000;

struct QueuedPicture {
  KorvexGuestHandle* handle;
  void* color;
  void* depth;
  std::uint64_t camera_id;
  std::uint32_t ticket;
  KorvexGuestD3D11Options options;
  std::int32_t flags;
};

// The process-wide queue; its lock is always taken before a handle's.
struct PictureQueue {
  std::mutex lock;
  std::deque<QueuedPicture> entries;
  std::int32_t counter = 0;
};
PictureQueue& picture_queue();

}  // namespace korvex_guest_c
