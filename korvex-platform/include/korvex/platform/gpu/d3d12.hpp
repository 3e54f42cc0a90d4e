// Shared Direct3D 12 resources, the host's side: open a guest's shared layer
// texture or fence by name on the engine's device, read the device's adapter
// identity, derive a layer's object names, and show an adapter LUID.
//
// Windows: ID3D12Device::OpenSharedHandleByName and OpenSharedHandle. Linux has
// no shared Direct3D objects: there the device, textures and fences are the
// stand-in of korvex/standins/gpu_standin.hpp (named shared memory holding pixels
// and a completed-value counter), behind the same calls.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex_protocol {
class SharedMemory;
}

namespace korvex_platform::d3d12 {

// The adapter identifier as Windows defines it: low part, then high part.
struct Luid {
  std::uint32_t low = 0;
  std::int32_t high = 0;
  bool operator==(const Luid&) const = default;
};

// "hhhhhhhh:llllllll": the high part (as its unsigned 32-bit pattern), a colon,
// the low part, each eight lower-case hexadecimal digits.
std::string luid_text(Luid luid);

// The names of one GPU layer's shared objects, from the base name the guest
// publishes: "{}_c{}" colour texture, "{}_d{}" depth texture of buffer i, "{}_f" fence.
std::string layer_color_name(std::string_view base, std::uint32_t index);
std::string layer_depth_name(std::string_view base, std::uint32_t index);
std::string layer_fence_name(std::string_view base);

// An owned reference to an interface: a COM object on Windows (ID3D12Resource,
// ID3D12Fence, the engine's device or queue), a stand-in object on Linux. The
// reference is released when the object goes.
class Interface {
 public:
  Interface() = default;
  ~Interface() { reset(); }
  Interface(Interface&& other) noexcept : native_(other.native_) { other.native_ = nullptr; }
  // Inline, so that the library holds no call into the objects' own side (the
  // Linux stand-in's, which is linked after it).
  Interface& operator=(Interface&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = other.native_;
      other.native_ = nullptr;
    }
    return *this;
  }
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  // Takes over one reference the caller holds.
  static Interface adopt(void* native) {
    Interface owned;
    owned.native_ = native;
    return owned;
  }
  void* get() const { return native_; }
  explicit operator bool() const { return native_ != nullptr; }
  void reset();

 private:
  void* native_ = nullptr;
};

// The same object with one more reference; none stays none (and touches nothing).
Interface clone_interface(void* native);

// Open a guest's shared texture or fence on `device` (the engine's device: an
// ID3D12Device on Windows, a stand-in device on Linux; borrowed, never released here).
korvex::Result<Interface, WindowsError> open_shared_resource(void* device, std::string_view name);
korvex::Result<Interface, WindowsError> open_shared_fence(void* device, std::string_view name);

// The adapter the device runs on.
Luid adapter_luid(void* device);

// The completed value of an opened fence (0 once a stand-in fence's mapping
// was cut short: nothing counts as complete).
std::uint64_t fence_completed_value(void* fence);

// The shared memory behind an opened texture or fence whose bytes this process
// reads itself: on Linux the stand-in's mappings, which the guest can cut short
// under the host, so that reads of them run inside a GuardedAccess over it and
// its broken() tells when that happened. None on Windows, where the objects
// live on the GPU and keep their size.
const korvex_protocol::SharedMemory* shared_memory_of(void* object);

// The pixels of an opened texture where this process reads them itself: on
// Linux the stand-in's mapping (read inside a GuardedAccess over
// shared_memory_of), its rows `row_pitch` bytes apart. None on Windows, where
// the texture lives on the GPU and reaches the engine there.
struct MappedPixels {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t row_pitch = 0;
};
std::optional<MappedPixels> mapped_pixels(void* texture);

// ---- the host's own GPU work ----

// The shape of an opened texture as its device describes it. The host checks a
// guest's layer description against it before the engine wraps the texture, so
// that no copy of the layer's size can reach outside the texture.
struct TextureShape {
  std::uint64_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;  // DXGI format number
  bool plain_2d = false;     // a 2D texture of one sample per pixel
};
TextureShape texture_shape(void* resource);

// Whether a texture of DXGI format `texture` holds pixels of the format `wanted`:
// the same format, or its typeless form (which any view may read as `wanted`).
bool format_holds(std::uint32_t texture, std::uint32_t wanted);

// A fence of the caller's own on `device`: initial value 0, not shared.
korvex::Result<Interface, WindowsError> create_fence(void* device);

// A direct command queue of the caller's own on `device`.
korvex::Result<Interface, WindowsError> create_command_queue(void* device);

// Lets the GPU run what `queue` holds so far: Windows's runs it by itself (so
// nothing is done there); the Linux stand-in's runs it now.
void run_queue(void* queue);

// Queues on the command queue `queue` the setting of `fence` to `value`: the
// fence reaches it once the GPU has run everything queued before.
korvex::Result<void, WindowsError> signal_queue(void* queue, void* fence, std::uint64_t value);

// The fixed text of the broken invariant of a platform call that succeeds
// without giving an object.
inline constexpr std::string_view OPEN_SHARED_HANDLE_RETURNED_NOTHING = "OpenSharedHandle returned nothing";

}  // namespace korvex_platform::d3d12
