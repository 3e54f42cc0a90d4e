// The C handle: one Guest behind one lock, and what the C caller is handed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvex/guest/guest.hpp"
#include "korvex_guest.h"

namespace korvex_guest_c {

struct D3d11PictureState;  // the Direct3D 11 picture path's state (d3d11/publish.hpp)
void drop_picture_state(D3d11PictureState* state) noexcept;
struct PictureStateDeleter {
  void operator()(D3d11PictureState* state) const noexcept { drop_picture_state(state); }
};

// A CPU buffer handed out by korvex_guest_frame, until korvex_guest_publish.
// It keeps its mapping alive: the caller may still be writing into it when
// another thread redefines the picture or announces a GPU layer.
struct AcquiredBuffer {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;  // the picture generation it was taken in
  std::shared_ptr<korvex_protocol::SharedMemory> mapping;
};

struct CollisionEntry {
  std::uint32_t id = 0;
  std::int32_t chunk[3] = {0, 0, 0};
  std::vector<float> values;  // nine per triangle
};

}  // namespace korvex_guest_c

struct KorvexGuestHandle {
  explicit KorvexGuestHandle(korvex_guest::Guest g) : guest(std::move(g)) {}

  std::mutex lock;
  korvex_guest::Guest guest;
  std::optional<korvex_guest_c::AcquiredBuffer> acquired;
  std::vector<KorvexGuestEvent> events;
  std::vector<std::unique_ptr<std::string>> event_texts;  // stable addresses
  std::vector<korvex_guest_c::CollisionEntry> collisions;
  std::unique_ptr<korvex_guest_c::D3d11PictureState, korvex_guest_c::PictureStateDeleter> d3d11;
  bool gpu_failed = false;
  std::optional<std::string> last_error;
};
