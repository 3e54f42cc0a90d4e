// The stand-in for shared Direct3D 12 textures and fences on Linux, which has
// none: a texture is a named shared-memory mapping holding its pixels, a fence
// is one holding its completed value, and both carry the identifier of the
// adapter that made them. Guests create them (SharedTexture, SharedFence); the
// host opens them through d3d12::open_shared_resource and open_shared_fence on
// a stand-in device, exactly as it does on Windows, and reads them here.
//
// Linux only: this header is not part of the Windows build's interface.
#pragma once

#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/error.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex_platform::gpu_standin {

// The adapter every stand-in device and object uses unless told otherwise.
inline constexpr d3d12::Luid ADAPTER{0x4B56, 0};

// The largest width or height of a texture (Direct3D 12's own limit).
inline constexpr std::uint32_t MAX_DIMENSION = 16384;

inline constexpr std::uint32_t TEXTURE_MAGIC = 0x5854564B;  // "KVTX"
inline constexpr std::uint32_t FENCE_MAGIC = 0x4E46564B;    // "KVFN"
inline constexpr std::uint32_t FORMAT_VERSION = 1;

// The head of a texture mapping; the pixels follow it, row after row.
struct TextureHeader {
  std::uint32_t magic;  // written last
  std::uint32_t version;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;     // the DXGI format number the guest gave
  std::uint32_t row_pitch;  // bytes per row
  std::uint32_t adapter_low;
  std::int32_t adapter_high;
  std::uint64_t pixel_bytes;  // row_pitch x height
  std::uint8_t reserved[24];
};
static_assert(sizeof(TextureHeader) == 64);
static_assert(offsetof(TextureHeader, magic) == 0);
static_assert(offsetof(TextureHeader, version) == 4);
static_assert(offsetof(TextureHeader, width) == 8);
static_assert(offsetof(TextureHeader, height) == 12);
static_assert(offsetof(TextureHeader, format) == 16);
static_assert(offsetof(TextureHeader, row_pitch) == 20);
static_assert(offsetof(TextureHeader, adapter_low) == 24);
static_assert(offsetof(TextureHeader, adapter_high) == 28);
static_assert(offsetof(TextureHeader, pixel_bytes) == 32);
static_assert(offsetof(TextureHeader, reserved) == 40);

// A fence mapping.
struct FenceBlock {
  std::uint32_t magic;  // written last
  std::uint32_t version;
  std::uint32_t adapter_low;
  std::int32_t adapter_high;
  std::uint64_t completed;  // through std::atomic_ref only
  std::uint8_t reserved[40];
};
static_assert(sizeof(FenceBlock) == 64);
static_assert(offsetof(FenceBlock, magic) == 0);
static_assert(offsetof(FenceBlock, version) == 4);
static_assert(offsetof(FenceBlock, adapter_low) == 8);
static_assert(offsetof(FenceBlock, adapter_high) == 12);
static_assert(offsetof(FenceBlock, completed) == 16);
static_assert(offsetof(FenceBlock, reserved) == 24);

// Every stand-in object that an Interface can own.
class Object {
 public:
  virtual ~Object() = default;
  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// The engine's device on Linux: only its adapter.
class Device final : public Object {
 public:
  explicit Device(d3d12::Luid adapter) : adapter_(adapter) {}
  d3d12::Luid adapter() const { return adapter_; }

 private:
  d3d12::Luid adapter_;
};

// A stand-in device on `adapter`, owned by the Interface.
d3d12::Interface make_device(d3d12::Luid adapter = ADAPTER);

// An opened texture (the host's reference). Its header is the copy checked when
// it was opened: a guest that rewrites the mapping's header later cannot move
// the pixel span outside the mapping. The guest can still cut the mapping
// short: reads of pixels() run inside a GuardedAccess over mapping().
class Texture final : public Object {
 public:
  Texture(korvex_protocol::SharedMemory mapping, const TextureHeader& header)
      : mapping_(std::move(mapping)), header_(header) {}
  const TextureHeader& header() const { return header_; }
  std::uint32_t width() const { return header_.width; }
  std::uint32_t height() const { return header_.height; }
  std::uint32_t format() const { return header_.format; }
  std::uint32_t row_pitch() const { return header_.row_pitch; }
  d3d12::Luid adapter() const { return {header_.adapter_low, header_.adapter_high}; }
  std::span<const std::uint8_t> pixels() const {
    return {mapping_.data() + sizeof(TextureHeader), static_cast<std::size_t>(header_.pixel_bytes)};
  }
  const korvex_protocol::SharedMemory& mapping() const { return mapping_; }

 private:
  korvex_protocol::SharedMemory mapping_;
  TextureHeader header_;
};

// An opened fence (the host's reference); its reads are guarded, and answer 0
// (nothing complete, no adapter) once the guest has cut the mapping short.
class Fence final : public Object {
 public:
  explicit Fence(korvex_protocol::SharedMemory mapping) : mapping_(std::move(mapping)) {}
  std::uint64_t completed() const;
  d3d12::Luid adapter() const;
  const korvex_protocol::SharedMemory& mapping() const { return mapping_; }

 private:
  korvex_protocol::SharedMemory mapping_;
};

// A fence the host makes on its own device (d3d12::create_fence): not shared,
// its completed value lives in this process.
class DeviceFence final : public Object {
 public:
  std::uint64_t completed() const { return completed_.load(std::memory_order_acquire); }
  // The GPU passed a signal of `value`; a fence's completed value only grows.
  void complete(std::uint64_t value);

 private:
  std::atomic<std::uint64_t> completed_{0};
};

// The engine's command queue. The stand-in GPU runs what was queued when the
// engine tells it to (run(), once per drawn frame): each queued signal then
// completes its fence, in the order queued.
class CommandQueue final : public Object {
 public:
  // Queues the signal of `fence` to `value` (d3d12::signal_queue); the queue
  // keeps a reference to the fence until the signal has run.
  void signal(DeviceFence& fence, std::uint64_t value);
  // The GPU runs everything queued so far.
  void run();
  std::size_t queued() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<d3d12::Interface, std::uint64_t>> signals_;
};

// A stand-in command queue, owned by the Interface.
d3d12::Interface make_command_queue();

// The stand-in object behind an Interface of this module.
inline Object* object_of(void* native) { return static_cast<Object*>(native); }
inline const Texture* texture_of(const d3d12::Interface& interface) {
  return dynamic_cast<const Texture*>(object_of(interface.get()));
}
inline const Fence* fence_of(const d3d12::Interface& interface) {
  return dynamic_cast<const Fence*>(object_of(interface.get()));
}

// ---- the guest's side: the objects it creates and shares ----

// The guest's objects: anyone who can open them can cut them short, so the
// library's own accesses run guarded; a caller writing into pixels() guards
// its writes with a GuardedAccess over mapping().
class SharedTexture {
 public:
  // A texture of width x height pixels of `bytes_per_pixel` bytes, shared as `name`.
  static korvex::Result<SharedTexture, WindowsError> create(std::string_view name, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t format,
                                                            std::uint32_t bytes_per_pixel,
                                                            d3d12::Luid adapter = ADAPTER);
  std::span<std::uint8_t> pixels() { return {mapping_.data() + sizeof(TextureHeader), bytes_}; }
  std::uint32_t row_pitch() const { return row_pitch_; }
  const korvex_protocol::SharedMemory& mapping() const { return mapping_; }

 private:
  SharedTexture(korvex_protocol::SharedMemory mapping, std::size_t bytes, std::uint32_t row_pitch)
      : mapping_(std::move(mapping)), bytes_(bytes), row_pitch_(row_pitch) {}
  korvex_protocol::SharedMemory mapping_;
  std::size_t bytes_;
  std::uint32_t row_pitch_;
};

class SharedFence {
 public:
  static korvex::Result<SharedFence, WindowsError> create(std::string_view name, d3d12::Luid adapter = ADAPTER);
  // Marks every value up to `value` complete (the GPU's Signal).
  void signal(std::uint64_t value);
  std::uint64_t completed() const;
  const korvex_protocol::SharedMemory& mapping() const { return mapping_; }

 private:
  explicit SharedFence(korvex_protocol::SharedMemory mapping) : mapping_(std::move(mapping)) {}
  korvex_protocol::SharedMemory mapping_;
};

}  // namespace korvex_platform::gpu_standin
