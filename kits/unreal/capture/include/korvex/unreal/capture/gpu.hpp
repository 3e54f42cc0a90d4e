// The GPU work of the capture, apart from its bookkeeping: the Direct3D 12
// side (a generation of shared layer textures with their fence, allocators
// and copy list; recording, submitting and signalling one copy; a queue's
// type) and the Direct3D 11 side (the shared textures of the guest
// SDK's Direct3D 11 path, the views of the game's textures, the copy). The
// Windows build implements them with Direct3D; tests use a fake GPU.
//
// Objects of the game (resources, queues, lists, textures, devices) cross as
// their addresses; a target's reference is held by the bookkeeping and given
// back through release().
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "korvex/result.hpp"

namespace korvex_unreal::capture {

struct Luid {
  std::uint32_t low = 0;
  std::int32_t high = 0;
  bool operator==(const Luid&) const = default;
  bool zero() const { return low == 0 && high == 0; }
};

// D3D12_RESOURCE_BARRIER as the runtime lays it out; only transitions are read.
struct ResourceBarrier {
  std::uint32_t type;   // 0 transition
  std::uint32_t flags;  // bit 0 BEGIN_ONLY, bit 1 END_ONLY
  void* resource;
  std::uint32_t subresource;
  std::uint32_t state_before;
  std::uint32_t state_after;
};
static_assert(sizeof(ResourceBarrier) == 32);

// D3D12_BARRIER_GROUP: a type (1 texture), a count and the barriers (64 bytes each,
// the resource pointer at offset 24).
struct BarrierGroup {
  std::uint32_t type;
  std::uint32_t count;
  const void* barriers;
};
static_assert(sizeof(BarrierGroup) == 16);

// One transition of the kit's copy: the resource from `before` to `after`.
struct CopyBarrier {
  void* resource;
  std::uint32_t before;
  std::uint32_t after;
};

enum class QueueKind { Direct, Other };

// One generation of the Direct3D 12 side's shared objects.
class SharedSet12 {
 public:
  virtual ~SharedSet12() = default;
  virtual Luid adapter() const = 0;
  virtual void* copy_list() const = 0;
  // The shared fence's completed value.
  virtual std::uint64_t completed() = 0;
  // Fills the copy list on allocator `allocator` (0..3): the barriers to the
  // copy state (one call, none when empty), colour and depth copied into
  // buffer `buffer`, the barriers back, Close. An error is the Windows error's text.
  virtual korvex::Result<void, std::string> record_copy(std::uint32_t allocator, std::span<const CopyBarrier> to_copy,
                                                        std::span<const CopyBarrier> back, void* colour, void* depth,
                                                        std::uint32_t buffer) = 0;
  // Submits the copy list on the game's queue (past the kit's own replacement).
  virtual void submit(void* queue) = 0;
  virtual korvex::Result<void, std::string> signal(void* queue, std::uint64_t value) = 0;
};

class Gpu12 {
 public:
  virtual ~Gpu12() = default;
  virtual QueueKind queue_kind(void* queue) = 0;
  // The shared textures (3 colour of `format`, 3 depth R32_FLOAT), the fence,
  // 4 allocators and the closed copy list, on the device of `colour`, under
  // `base_name`; or the error text.
  virtual korvex::Result<std::unique_ptr<SharedSet12>, std::string> create_shared(void* colour, std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  std::uint32_t format,
                                                                                  const std::string& base_name) = 0;
  // Gives back a reference the bookkeeping held.
  virtual void release(void* object) = 0;
};

struct TextureInfo11 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One generation of the Direct3D 11 side's shared textures (the guest SDK's
// SharedTextures11) with the views of the game's textures once made.
class SharedSet11 {
 public:
  virtual ~SharedSet11() = default;
  virtual Luid adapter() const = 0;
  virtual std::uint64_t completed() = 0;
  virtual std::uint64_t last_signalled() const = 0;
  // The views the copy reads (SharedTextures11::sources); forgotten by forget_sources().
  virtual bool has_sources() const = 0;
  virtual korvex::Result<void, std::string> make_sources(void* colour, void* depth) = 0;
  virtual void forget_sources() = 0;
  // Copies into buffer `buffer` on `context` and signals the fence: the value.
  virtual korvex::Result<std::uint64_t, std::string> copy_in(void* context, std::uint32_t buffer) = 0;
};

class Gpu11 {
 public:
  virtual ~Gpu11() = default;
  virtual void add_ref(void* object) = 0;
  virtual void release(void* object) = 0;
  // The texture's device (a new reference), or the Windows error's text.
  virtual korvex::Result<void*, std::string> device_of(void* texture) = 0;
  virtual TextureInfo11 describe(void* texture) = 0;
  virtual korvex::Result<std::unique_ptr<SharedSet11>, std::string> create_shared(void* device, std::uint32_t width,
                                                                                  std::uint32_t height,
                                                                                  const std::string& base_name) = 0;
  // The device's immediate context (a new reference), or the error's text.
  virtual korvex::Result<void*, std::string> immediate_context(void* device) = 0;
};

}  // namespace korvex_unreal::capture
