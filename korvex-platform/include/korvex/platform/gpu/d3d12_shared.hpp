// Windows only: the Direct3D 12 objects a guest makes and shares with its host
// by name (layer textures and the layer's fence), and waiting on a fence.
//
// Linux has its own form of these objects (gpu_standin.hpp); this header is not
// part of the Linux build's interface.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/error.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace korvex_platform::d3d12 {

// A kernel handle (a shared handle, an event), closed when dropped.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(void* handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset();

 private:
  void* handle_ = nullptr;
};

// An object shared by name: the object and its named shared handle.
struct SharedObject {
  Interface object;
  OwnedHandle handle;
};

// What a layer texture may be used for beyond being shared.
enum class TextureUse : std::uint32_t {
  RenderTarget = 1,     // drawn into
  UnorderedAccess = 2,  // written by a compute shader
};
constexpr TextureUse operator|(TextureUse a, TextureUse b) {
  return static_cast<TextureUse>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// The resource flags of a shared layer texture: render target, unordered
// access as asked, and always simultaneous access (the host reads it while
// the guest may draw another buffer).
std::uint32_t shared_texture_flags(TextureUse use);

// A committed 2D texture (one mip, one slice, one sample) in the default heap
// with the shared heap flag, in the common state, with an optimised clear
// value of its own format and `clear` colour: shareable, not yet shared.
korvex::Result<Interface, WindowsError> create_shareable_texture(void* device, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t format,
                                                                 const std::array<float, 4>& clear,
                                                                 TextureUse use = TextureUse::RenderTarget);

// A fence with initial value 0 and the shared flag: shareable, not yet shared.
korvex::Result<Interface, WindowsError> create_shareable_fence(void* device);

// create_shareable_texture, then a named shared handle with full access.
korvex::Result<SharedObject, WindowsError> create_shared_texture(void* device, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t format,
                                                                 const std::array<float, 4>& clear,
                                                                 std::string_view name,
                                                                 TextureUse use = TextureUse::RenderTarget);

// create_shareable_fence, then a named shared handle with full access.
korvex::Result<SharedObject, WindowsError> create_shared_fence(void* device, std::string_view name);

// An auto-reset event, not signalled, without a name.
korvex::Result<OwnedHandle, WindowsError> create_fence_event();

// Whether `fence` reached `value` within `milliseconds`: at once when it has
// already; else the event is armed for the value and waited on (a wake-up for
// an earlier wait's value is waited past). A time-out is false, not an error;
// only a failure to arm the event is.
korvex::Result<bool, WindowsError> wait_for_fence(void* event, void* fence, std::uint64_t value,
                                                  std::uint32_t milliseconds);

inline constexpr std::string_view COMMITTED_RESOURCE_NOTHING = "CreateCommittedResource returned nothing";
inline constexpr std::string_view CREATE_FENCE_NOTHING = "CreateFence returned nothing";

// E_NOTIMPL: what wine (vkd3d) answers every CreateSharedHandle and
// OpenSharedHandle with, named or not.
inline constexpr std::uint32_t NOT_IMPLEMENTED = 0x80004001;

}  // namespace korvex_platform::d3d12
