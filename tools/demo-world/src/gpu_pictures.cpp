// The SDK sample's GPU pictures: each processor-made picture uploaded into a
// Direct3D 11 texture of the sample's own device on the host's adapter and
// handed to the guest library's Direct3D 11 path, which shares it with the host.
#include "korvex/demo_world/gpu_pictures.hpp"

#include "d3d11/publish.hpp"
#include "korvex/guest/texts.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_demo_world {
namespace {

namespace d3d12 = korvex_platform::d3d12;

std::string with_detail(std::string_view what, std::string_view detail) {
  return std::string(what) + ": " + std::string(detail);
}

}  // namespace

korvex::Result<void, std::string> check_picture_size(std::uint32_t width, std::uint32_t height) {
  if (width < 1 || width > korvex_guest::MAX_PICTURE_SIDE || height < 1 || height > korvex_guest::MAX_PICTURE_SIDE) {
    return korvex::Err{korvex_guest::texts::bad_picture_size(width, height)};
  }
  return korvex::ok();
}

GpuPictures::GpuPictures(d3d11::Device device)
    : device_(std::move(device)), publisher_(std::make_unique<korvex_guest_c::D3d11PictureState>()) {}

GpuPictures::~GpuPictures() = default;

korvex::Result<std::unique_ptr<GpuPictures>, std::string> GpuPictures::create(const korvex_guest::Guest& guest) {
  const d3d12::Luid host{guest.channel().adapter_luid_low(), guest.channel().adapter_luid_high()};
  auto adapter = d3d12::adapter_by_luid(host);
  if (!adapter) return korvex::Err{with_detail("adapter", adapter.error().text())};
  auto device = d3d11::create_d3d11_device(adapter->get());
  if (!device) return korvex::Err{with_detail("device", device.error())};
  // The adapter goes here; the device keeps what it needs of it.
  return korvex::Ok{std::unique_ptr<GpuPictures>(new GpuPictures(std::move(*device)))};
}

korvex::Result<Interface, std::string> GpuPictures::make_texture(std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t format) const {
  auto texture = d3d11::create_texture(device_.device.get(), width, height, format);
  if (!texture) return korvex::Err{with_detail("texture", texture.error())};
  if (!*texture) return korvex::Err{std::string(NO_TEXTURE)};
  return std::move(*texture);
}

korvex::Result<void, std::string> GpuPictures::publish(korvex_guest::Guest& guest, std::uint32_t width,
                                                       std::uint32_t height, std::span<const std::uint8_t> colour,
                                                       std::span<const float> depth, std::uint64_t camera_id) {
  if (auto fits = check_picture_size(width, height); !fits) return fits;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (colour.size() < pixels * 4 || depth.size() < pixels) {
    return korvex::Err{korvex_guest::texts::bad_picture_size(width, height)};
  }
  // 1: textures of this size; a failure keeps the previous pair.
  if (!colour_ || width != width_ || height != height_) {
    auto new_colour = make_texture(width, height, GPU_COLOUR_FORMAT);
    if (!new_colour) return korvex::Err{new_colour.error()};
    auto new_depth = make_texture(width, height, GPU_DEPTH_FORMAT);
    if (!new_depth) return korvex::Err{new_depth.error()};
    colour_ = std::move(*new_colour);
    depth_ = std::move(*new_depth);
    width_ = width;
    height_ = height;
  }
  // 2: the picture into them.
  d3d11::upload(device_.context.get(), colour_.get(), colour.data(), width * 4);
  d3d11::upload(device_.context.get(), depth_.get(), depth.data(), width * 4);
  // 3: through the guest library: linear depth in metres, scale 1.
  KorvexGuestD3D11Options options{};
  options.depth_kind = 1;
  options.linear_scale = 1.0f;
  auto published = korvex_guest_c::d3d11_publish(*publisher_, guest, device_.context.get(), colour_.get(), depth_.get(),
                                                 options, 0, camera_id);
  if (!published) return korvex::Err{published.error()};
  return korvex::ok();
}

}  // namespace korvex_demo_world
