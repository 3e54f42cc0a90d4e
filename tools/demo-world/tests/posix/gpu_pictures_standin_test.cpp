// GPU pictures over the stand-in Direct3D 11 objects: textures follow the
// picture size, and what is published is the uploaded picture in the layer
// the host reads.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include "korvex/guest/d3d11/standin11.hpp"
#include "korvex/base/system.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;
namespace standin11 = korvex_guest_c::standin11;
namespace d3d12 = korvex_platform::d3d12;

// Members are destroyed in reverse order, so the guest goes first, then the channel it is
// connected to, then the discovery table that led it there.
struct Host {
  kp::Discovery discovery;
  kp::Channel channel;
  korvex_guest::Guest guest;
};

// A host on the stand-in adapter with this process connected as its guest.
std::unique_ptr<Host> host_with_guest(std::string_view name) {
  // The process id keeps test programs that run at the same time apart, and the caller's name does
  // the same for the tests within one program.
  const std::string tag = std::to_string(korvex_base::system::current_process_id());
  const std::string discovery_name = "Local\\Korvex_Discovery_" + std::string(name) + "_" + tag;
  const std::string game = "demo-world." + std::string(name) + "." + tag;
  auto discovery = kp::Discovery::create(discovery_name);
  if (!discovery) return nullptr;
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  if (!channel) return nullptr;
  // State and adapter are set before the entry is registered, so a guest that finds the channel
  // through discovery can't meet it half filled in.
  channel->set_host_state(kp::HostState::Ready);
  channel->set_adapter_luid(korvex_platform::gpu_standin::ADAPTER.low, korvex_platform::gpu_standin::ADAPTER.high);
  if (!discovery->register_entry(game, 0, channel->name())) return nullptr;
  korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(game);
  // Without this the guest would look in the table its default configuration names, where this
  // test's entry isn't registered.
  config.discovery_name = discovery_name;
  auto guest = korvex_guest::Guest::try_connect(config);
  if (!guest) return nullptr;
  return std::unique_ptr<Host>(new Host{std::move(*discovery), std::move(*channel), std::move(*guest)});
}

const standin11::Texture11* texture(void* object) {
  return dynamic_cast<const standin11::Texture11*>(korvex_platform::gpu_standin::object_of(object));
}

struct Picture {
  std::vector<std::uint8_t> colour;
  std::vector<float> depth;
};

// Makes four colour bytes and one depth value for each pixel, row after row. Pixel 2 with seed 1
// is (2, 1, 6, 255) at depth 2.5. Neighbouring pixels differ, so a shifted row or a swapped
// channel shows up in a comparison, and the seed tells one picture from another.
Picture pattern(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  Picture p;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    p.colour.insert(p.colour.end(), {static_cast<std::uint8_t>(i), seed, static_cast<std::uint8_t>(i * 3), 255});
    p.depth.push_back(0.5f + static_cast<float>(i));
  }
  return p;
}

TEST(GpuPicturesStandin, TexturesFollowThePictureSize) {
  auto host = host_with_guest("sizes");
  ASSERT_TRUE(host);
  auto made = GpuPictures::create(host->guest);
  ASSERT_TRUE(made) << made.error();
  GpuPictures& gpu = **made;
  // No size is known before the first publish, so there is no texture yet.
  EXPECT_EQ(gpu.colour_texture(), nullptr);

  Picture small = pattern(8, 4, 1);
  ASSERT_TRUE(gpu.publish(host->guest, 8, 4, small.colour, small.depth, 5));
  void* colour = gpu.colour_texture();
  void* depth = gpu.depth_texture();
  ASSERT_NE(texture(colour), nullptr);
  EXPECT_EQ(texture(colour)->desc.width, 8u);
  EXPECT_EQ(texture(colour)->desc.format, GPU_COLOUR_FORMAT);
  EXPECT_EQ(texture(depth)->desc.format, GPU_DEPTH_FORMAT);
  EXPECT_EQ(texture(colour)->pixels, small.colour);

  // The same size reuses both textures.
  ASSERT_TRUE(gpu.publish(host->guest, 8, 4, small.colour, small.depth, 6));
  // Equal pointers show that the texture objects themselves were kept, not just replaced by others
  // of the same size.
  EXPECT_EQ(gpu.colour_texture(), colour);
  EXPECT_EQ(gpu.depth_texture(), depth);

  // Another size makes both anew before the upload.
  Picture wide = pattern(16, 2, 2);
  // 16 x 2 has the same 32 pixels as 8 x 4, so the buffers are equally long and a check of the
  // pixel count alone would wrongly keep the old textures.
  ASSERT_TRUE(gpu.publish(host->guest, 16, 2, wide.colour, wide.depth, 7));
  EXPECT_EQ(texture(gpu.colour_texture())->desc.width, 16u);
  EXPECT_EQ(texture(gpu.depth_texture())->desc.height, 2u);
  EXPECT_EQ(texture(gpu.colour_texture())->pixels, wide.colour);
  std::vector<float> uploaded(32);
  std::memcpy(uploaded.data(), texture(gpu.depth_texture())->pixels.data(), 32 * 4);
  EXPECT_EQ(uploaded, wide.depth);

  // Short buffers and empty sizes are refused before anything is touched.
  EXPECT_FALSE(gpu.publish(host->guest, 16, 3, wide.colour, wide.depth, 8));
  // A width of 0 needs no bytes at all, so a check of the buffer lengths wouldn't catch it; the
  // size has to be refused for itself.
  EXPECT_FALSE(gpu.publish(host->guest, 0, 2, wide.colour, wide.depth, 8));
  // The width is still that of the last good picture, so the refused call with width 0 left no
  // trace.
  EXPECT_EQ(gpu.width(), 16u);
}

TEST(GpuPicturesStandin, ThePublishedLayerHoldsTheUploadedPicture) {
  auto host = host_with_guest("layer");
  ASSERT_TRUE(host);
  auto made = GpuPictures::create(host->guest);
  ASSERT_TRUE(made) << made.error();
  Picture picture = pattern(6, 3, 9);
  ASSERT_TRUE((*made)->publish(host->guest, 6, 3, picture.colour, picture.depth, 42));

  auto set = host->channel.read_layer_set();
  ASSERT_TRUE(set);
  const kp::LayerDesc& desc = set->value.layers[0];
  EXPECT_EQ(desc.kind, 1u);
  // A clear CPU flag tells the host to open shared textures by name instead of reading the pixels
  // from shared memory.
  EXPECT_EQ(desc.flags & kp::LayerFlags::CPU, 0u);
  EXPECT_EQ(desc.width, 6u);
  EXPECT_EQ(desc.height, 3u);
  EXPECT_EQ(desc.color_format, 28u);
  EXPECT_EQ(desc.depth_format, 41u);
  EXPECT_EQ(desc.adapter_luid_low, korvex_platform::gpu_standin::ADAPTER.low);
  // The buffer acquired here is held until the release at the end of the test. Its index picks the
  // two textures to open, and the same index has to be given back.
  auto got = kp::layers::acquire_newest(host->channel.layer_buffers(), 0, desc.buffer_count, desc.generation, 0,
                                        std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->camera_id, 42u);

  // The layer's name is the stem from which the names of the fence and of both textures are
  // formed. They are opened on a second device, so the test reaches them through sharing and not
  // through the guest's own objects.
  const std::string base = kp::names::read_fixed(desc.name);
  d3d12::Interface device = korvex_platform::gpu_standin::make_device();
  auto fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
  ASSERT_TRUE(fence) << fence.error().text();
  // The picture is complete once the fence has reached the buffer's ready value. A higher value is
  // fine too, since a later signal also covers this one.
  EXPECT_GE(d3d12::fence_completed_value(fence->get()), got->ready_value);
  auto colour = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, got->index));
  auto depth = d3d12::open_shared_resource(device.get(), d3d12::layer_depth_name(base, got->index));
  ASSERT_TRUE(colour && depth);
  const auto* colour_texture = korvex_platform::gpu_standin::texture_of(*colour);
  const auto* depth_texture = korvex_platform::gpu_standin::texture_of(*depth);
  ASSERT_TRUE(colour_texture && depth_texture);
  for (std::uint32_t y = 0; y < 3; ++y) {
    // The shared texture may pad its rows, so they are compared one by one: row 2 starts at 2 *
    // row_pitch in the texture but at byte 48 in the picture, whose rows are 24 bytes long.
    auto row = colour_texture->pixels().subspan(std::size_t{y} * colour_texture->row_pitch(), 6 * 4);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), picture.colour.begin() + y * 6 * 4)) << y;
    std::vector<float> metres(6);
    std::memcpy(metres.data(), depth_texture->pixels().data() + std::size_t{y} * depth_texture->row_pitch(), 6 * 4);
    // Row 1 covers pixels 6 to 11, so its depths run from 6.5 to 11.5.
    EXPECT_EQ(metres, std::vector<float>(picture.depth.begin() + y * 6, picture.depth.begin() + y * 6 + 6)) << y;
  }
  kp::layers::release_buffer(host->channel.layer_buffers(), 0, got->index);
}

}  // namespace
}  // namespace korvex_demo_world
