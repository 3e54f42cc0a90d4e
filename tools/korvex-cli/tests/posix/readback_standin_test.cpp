// The readback over the Linux stand-in GPU objects: layer 0 opened by the
// names its description gives (only the buffers readers use), the errors of a
// missing texture or fence, textures read back row by row, and fence waits.
#include "korvex/cli/readback.hpp"

#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace korvex_platform;
namespace readback = korvex_cli::readback;
namespace kp = korvex_protocol;

std::string unique(std::string_view what) {
  static int counter = 0;
  return "Local\\Korvex_RbTest_" + std::string(what) + "_" + std::to_string(korvex_base::system::current_process_id()) +
         "_" + std::to_string(++counter);
}

// Owns the channel, textures and fence, so it must outlive the opening of the layer: the reader
// looks them up by name.
struct Guest {
  kp::Channel channel;
  std::string base = unique("layer");
  std::vector<gpu_standin::SharedTexture> textures;
  std::optional<gpu_standin::SharedFence> fence;

  explicit Guest(kp::Channel made) : channel(std::move(made)) {}

  void publish(std::uint32_t kind, std::uint32_t buffers, std::uint32_t format = readback::FORMAT_RGBA8) {
    // Opens the channel a second time by name, so the description takes the guest's way in.
    auto guest = kp::GuestChannel::open(channel.name());
    ASSERT_TRUE(guest);
    // Zeroed first: the layers not filled in keep kind 0, which reads as no layer.
    kp::LayerSet set{};
    set.layers[0].kind = kind;
    set.layers[0].buffer_count = buffers;
    set.layers[0].color_format = format;
    set.layers[0].generation = 7;
    kp::names::write_fixed(set.layers[0].name, base);
    guest->write_layer_set(set);
  }
  // The index in a name counts from 0 for colours and depths separately, and the textures are 4 by
  // 2 pixels.
  void make(std::uint32_t colours, std::uint32_t depths, bool with_fence) {
    for (std::uint32_t i = 0; i < colours; ++i) {
      textures.push_back(*gpu_standin::SharedTexture::create(d3d12::layer_color_name(base, i), 4, 2, 28, 4));
    }
    for (std::uint32_t i = 0; i < depths; ++i) {
      textures.push_back(*gpu_standin::SharedTexture::create(d3d12::layer_depth_name(base, i), 4, 2, 41, 4));
    }
    if (with_fence) fence.emplace(*gpu_standin::SharedFence::create(d3d12::layer_fence_name(base)));
  }
};

// The layer set as the host reads it from the guest's channel.
std::optional<kp::LayerSet> layer_set(const Guest& guest) {
  // Empty until a first publish, which is how the case of a guest that has written nothing arises.
  auto set = guest.channel.read_layer_set();
  if (!set) return std::nullopt;
  return set->value;
}

Guest make_guest() {
  auto channel = kp::Channel::create(unique("ch"), "rb.test");
  // EXPECT, since ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(channel);
  return Guest(std::move(*channel));
}

TEST(ReadbackStandin, OpensOnlyTheBuffersReadersUse) {
  d3d12::Interface device = gpu_standin::make_device();
  struct Case {
    std::uint32_t count;
    std::uint32_t opened;
  };
  // A count of 1000 must open just 3. Only three textures of each sort exist in that case, so
  // trying a fourth would fail the opening.
  for (const Case& c : {Case{2, 2}, Case{3, 3}, Case{1000, 3}}) {
    Guest guest = make_guest();
    guest.make(c.opened, c.opened, true);
    guest.publish(1, c.count, readback::FORMAT_BGRA8);
    auto layer = readback::open_gpu_layer(device.get(), layer_set(guest));
    ASSERT_TRUE(layer) << layer.error();
    ASSERT_TRUE(layer->has_value());
    EXPECT_EQ((*layer)->buffer_count, c.opened);
    EXPECT_EQ((*layer)->colour.size(), c.opened);
    EXPECT_EQ((*layer)->depth.size(), c.opened);
    EXPECT_EQ((*layer)->generation, 7u);
    EXPECT_TRUE((*layer)->colour_is_bgra);
  }
}

TEST(ReadbackStandin, NoLayerAndMissingObjects) {
  d3d12::Interface device = gpu_standin::make_device();
  {
    // No layer is a success with an empty value, not an error, both before anything is written and
    // when kind 0 is published, whatever its buffer count.
    Guest guest = make_guest();
    auto none = readback::open_gpu_layer(device.get(), layer_set(guest));  // never written
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    guest.publish(0, 2);
    none = readback::open_gpu_layer(device.get(), layer_set(guest));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
  }
  {
    Guest guest = make_guest();
    // Colours and fence exist, so the error must name the first depth texture.
    guest.make(2, 0, true);  // no depth textures
    guest.publish(1, 2);
    auto layer = readback::open_gpu_layer(device.get(), layer_set(guest));
    ASSERT_FALSE(layer);
    EXPECT_TRUE(layer.error().starts_with("opening " + d3d12::layer_depth_name(guest.base, 0) + ": ")) << layer.error();
  }
  {
    Guest guest = make_guest();
    // One complete pair of textures, which leaves the fence as the only thing that can't be
    // opened.
    guest.make(1, 1, false);
    guest.publish(1, 1);
    auto layer = readback::open_gpu_layer(device.get(), layer_set(guest));
    ASSERT_FALSE(layer);
    EXPECT_TRUE(layer.error().starts_with("opening fence: ")) << layer.error();
  }
}

TEST(ReadbackStandin, TexturesReadBackRowByRow) {
  d3d12::Interface device = gpu_standin::make_device();
  auto context = readback::ReadbackContext::create(device.get());
  ASSERT_TRUE(context);
  struct Case {
    std::uint32_t width, height, format, bytes_per_pixel;
  };
  // Direct3D 12 lays out copied rows at multiples of 256 bytes. 1280 pixels of 4 bytes are 5120,
  // which fits exactly; 1000 pixels are 4000, padded to 4096; 16 pixels of 8 bytes are 128, padded
  // to 256. The padding must be gone from the result.
  for (const Case& c : {Case{1280, 720, 28, 4}, Case{1000, 8, 41, 4}, Case{16, 4, 10, 8}, Case{1280, 2, 87, 4}}) {
    const std::string name = unique("tex");
    auto texture = gpu_standin::SharedTexture::create(name, c.width, c.height, c.format, c.bytes_per_pixel);
    ASSERT_TRUE(texture);
    auto pixels = texture->pixels();
    // Bytes run 5, 36, 67 and so on modulo 256. As 31 is odd, all 256 values come before a repeat,
    // so swapped or shifted bytes show.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 + 5);
    auto opened = d3d12::open_shared_resource(device.get(), name);
    ASSERT_TRUE(opened);
    auto image = readback::readback_texture(device.get(), *context, opened->get());
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->bytes_per_pixel, c.bytes_per_pixel);
    // Byte order kept (BGRA stays BGRA: the caller swaps).
    EXPECT_EQ(image->bytes, std::vector<std::uint8_t>(pixels.begin(), pixels.end())) << c.format;
  }
  // Something that isn't a texture is refused, not read.
  auto not_texture = readback::readback_texture(device.get(), *context, device.get());
  EXPECT_FALSE(not_texture);
}

TEST(ReadbackStandin, FenceWaits) {
  auto fence = gpu_standin::SharedFence::create(unique("fence"));
  ASSERT_TRUE(fence);
  d3d12::Interface device = gpu_standin::make_device();
  auto opened = d3d12::open_shared_fence(device.get(), fence->mapping().name());
  ASSERT_TRUE(opened);
  auto event = readback::create_fence_event();
  ASSERT_TRUE(event);
  // Signalled before the first wait, so a timeout of 0 is enough for value 5.
  fence->signal(5);
  auto reached = readback::wait_for_fence(*event, opened->get(), 5, 0);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(*reached);
  const auto started = std::chrono::steady_clock::now();
  // The fence stands at 5 and nobody signals 6. Running out of time is a successful result holding
  // false, kept apart from a wait that failed.
  reached = readback::wait_for_fence(*event, opened->get(), 6, 50);
  ASSERT_TRUE(reached);
  EXPECT_FALSE(*reached);
  // Shows that the call really waited its 50 ms and didn't just look once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
}

}  // namespace
