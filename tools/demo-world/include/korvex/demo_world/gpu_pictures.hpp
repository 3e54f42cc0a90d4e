// GPU pictures: the sample's processor-made pictures uploaded into Direct3D 11
// textures of its own device, on the host's adapter, and handed to the guest
// library's Direct3D 11 path, which copies them into textures shared with the
// host. This is the path a Direct3D 11 game takes; the first failure sends the
// sample back to CPU pictures for good (run_sample's decision).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include "korvex/guest/guest.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

namespace korvex_guest_c {
struct D3d11PictureState;
}

namespace korvex_demo_world {

using korvex_platform::d3d12::Interface;

inline constexpr std::uint32_t GPU_COLOUR_FORMAT = 28;  // R8G8B8A8_UNORM
inline constexpr std::uint32_t GPU_DEPTH_FORMAT = 41;   // R32_FLOAT
inline constexpr std::string_view NO_TEXTURE = "no texture";

// The platform's half. Windows calls Direct3D 11 (loaded from d3d11.dll when
// first needed); Linux makes the guest SDK's stand-in Direct3D 11 objects,
// whose textures hold their pixels in memory.
namespace d3d11 {

struct Device {
  Interface device;   // ID3D11Device
  Interface context;  // its immediate context
};

// A device on `adapter` (feature levels 11_1, then 11_0, no flags); the
// error is the platform's text.
korvex::Result<Device, std::string> create_d3d11_device(void* adapter);

// A 2D texture: one mip, one slice, one sample, default usage, bound as a
// shader resource, no processor access. None when the call succeeded without
// giving one; the error is the platform's text.
korvex::Result<Interface, std::string> create_texture(void* device, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t format);

// Replaces the whole of subresource 0 with `data`, rows `row_pitch` bytes apart.
void upload(void* context, void* texture, const void* data, std::uint32_t row_pitch);

}  // namespace d3d11

// Whether a picture of width x height may be made: each side from 1 to the
// guest library's largest picture side, else its text "a picture can't be
// {}x{}". The size comes from the host, so it is checked before any buffer
// of that size is made.
korvex::Result<void, std::string> check_picture_size(std::uint32_t width, std::uint32_t height);

class GpuPictures {
 public:
  // A device on the adapter the host publishes: "adapter: {}" when it cannot
  // be found (a host that publishes none has none), "device: {}" when no
  // device can be made there.
  static korvex::Result<std::unique_ptr<GpuPictures>, std::string> create(const korvex_guest::Guest& guest);
  ~GpuPictures();
  GpuPictures(const GpuPictures&) = delete;
  GpuPictures& operator=(const GpuPictures&) = delete;

  // One picture of width x height: colour rows of width x 4 bytes, depth in
  // metres. Textures are made for the first picture and again whenever the
  // size changes ("texture: {}", "no texture"); errors of the guest library's
  // Direct3D 11 path come back as its texts. No free buffer is no error.
  korvex::Result<void, std::string> publish(korvex_guest::Guest& guest, std::uint32_t width, std::uint32_t height,
                                            std::span<const std::uint8_t> colour, std::span<const float> depth,
                                            std::uint64_t camera_id);

  // The textures the next upload goes to (none before the first picture).
  void* colour_texture() const { return colour_.get(); }
  void* depth_texture() const { return depth_.get(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  explicit GpuPictures(d3d11::Device device);
  korvex::Result<Interface, std::string> make_texture(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t format) const;

  d3d11::Device device_;
  Interface colour_;
  Interface depth_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::unique_ptr<korvex_guest_c::D3d11PictureState> publisher_;
};

}  // namespace korvex_demo_world
