// The Linux stand-in for shared GPU textures and fences, across two processes:
// a helper program plays the guest, the test plays the host.
#include "korvex/base/system.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "gpu_helper.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/shrink.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace {

using namespace korvex_platform;
using namespace korvex_platform::gpu_standin;
using korvex_testing::eventually;

std::string unique_base(const char* what) {
  return std::string("Local\\Korvex_TestLayer_") + what + "_" +
         std::to_string(korvex_base::system::current_process_id());
}

TEST(GpuStandin, GuestPicturesReachTheHost) {
  std::string base = unique_base("guest");
  auto stop = korvex_testing::scratch_folder("gpu-guest") / "stop";
  auto guest = korvex_platform::testing::start_gpu_helper({"gpu", base, stop.string()});
  ASSERT_TRUE(guest);
  d3d12::Interface device = make_device();
  EXPECT_EQ(d3d12::adapter_luid(device.get()), ADAPTER);

  // The helper signals 1 once its picture is drawn.
  d3d12::Interface fence;
  ASSERT_TRUE(eventually([&] {
    auto opened = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
    if (!opened) return false;
    fence = std::move(*opened);
    return d3d12::fence_completed_value(fence.get()) >= 1;
  }));
  auto texture = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0));
  ASSERT_TRUE(texture) << texture.error().text();
  const Texture* pixels = texture_of(*texture);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->width(), 4u);
  EXPECT_EQ(pixels->height(), 2u);
  EXPECT_EQ(pixels->format(), 28u);  // DXGI_FORMAT_R8G8B8A8_UNORM
  EXPECT_EQ(pixels->adapter(), ADAPTER);
  ASSERT_EQ(pixels->pixels().size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(pixels->pixels()[i], static_cast<std::uint8_t>(i * 3)) << i;

  // The second reference keeps the object alive after the first goes.
  d3d12::Interface held = d3d12::clone_interface(texture->get());
  texture->reset();
  EXPECT_EQ(texture_of(held)->width(), 4u);

  // The guest ends cleanly and takes its names with it; our references still read.
  { std::ofstream(stop) << "stop"; }
  EXPECT_EQ(guest->wait_for(std::chrono::seconds(10)), 0);
  EXPECT_FALSE(d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0)));
  EXPECT_EQ(texture_of(held)->pixels()[3], 9);
}

TEST(GpuStandin, MissingAndForeignObjects) {
  d3d12::Interface device = make_device({7, 1});
  EXPECT_EQ(d3d12::luid_text(d3d12::adapter_luid(device.get())), "00000001:00000007");
  auto missing = d3d12::open_shared_resource(device.get(), unique_base("missing") + "_c0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, FILE_NOT_FOUND);

  // A mapping that is not a texture, or whose sizes do not fit, is refused.
  std::string name = unique_base("foreign");
  auto foreign = korvex_protocol::SharedMemory::create(name, 4096);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(d3d12::open_shared_resource(device.get(), name));
  EXPECT_FALSE(d3d12::open_shared_fence(device.get(), name));
  auto* header = reinterpret_cast<TextureHeader*>(foreign->data());
  header->version = FORMAT_VERSION;
  header->width = 64;
  header->height = 64;
  header->row_pitch = 256;
  header->pixel_bytes = 64 * 256;  // more than the mapping holds
  header->magic = TEXTURE_MAGIC;
  auto too_big = d3d12::open_shared_resource(device.get(), name);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().code, INVALID_PARAMETER);
}

TEST(GpuStandin, FenceOnlyGrows) {
  std::string name = unique_base("fence") + "_f";
  auto fence = SharedFence::create(name);
  ASSERT_TRUE(fence) << fence.error().text();
  d3d12::Interface device = make_device();
  auto opened = d3d12::open_shared_fence(device.get(), name);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(d3d12::fence_completed_value(opened->get()), 0u);
  fence->signal(5);
  fence->signal(3);
  EXPECT_EQ(d3d12::fence_completed_value(opened->get()), 5u);
  EXPECT_FALSE(SharedFence::create(name));  // the name is taken
  auto bad = SharedTexture::create(unique_base("huge"), MAX_DIMENSION + 1, 1, 28, 4);
  EXPECT_FALSE(bad);
}

TEST(GpuStandin, TheHostFenceCompletesWhenTheGpuRunsTheQueuedSignals) {
  d3d12::Interface device = make_device();
  d3d12::Interface queue = make_command_queue();
  auto fence = d3d12::create_fence(device.get());
  ASSERT_TRUE(fence) << fence.error().text();
  EXPECT_EQ(d3d12::fence_completed_value(fence->get()), 0u);

  ASSERT_TRUE(d3d12::signal_queue(queue.get(), fence->get(), 1));
  ASSERT_TRUE(d3d12::signal_queue(queue.get(), fence->get(), 2));
  auto* commands = dynamic_cast<CommandQueue*>(object_of(queue.get()));
  ASSERT_NE(commands, nullptr);
  EXPECT_EQ(commands->queued(), 2u);
  EXPECT_EQ(d3d12::fence_completed_value(fence->get()), 0u);  // queued, not run

  // The queue holds its own reference: the fence outlives the host's.
  d3d12::Interface kept = d3d12::clone_interface(fence->get());
  fence->reset();
  commands->run();
  EXPECT_EQ(commands->queued(), 0u);
  EXPECT_EQ(d3d12::fence_completed_value(kept.get()), 2u);

  // Values only grow.
  ASSERT_TRUE(d3d12::signal_queue(queue.get(), kept.get(), 1));
  commands->run();
  EXPECT_EQ(d3d12::fence_completed_value(kept.get()), 2u);
}

TEST(GpuStandin, HostGpuCallsRefuseForeignObjects) {
  d3d12::Interface device = make_device();
  d3d12::Interface queue = make_command_queue();
  auto fence = d3d12::create_fence(device.get());
  ASSERT_TRUE(fence);
  EXPECT_FALSE(d3d12::create_fence(queue.get()));
  EXPECT_FALSE(d3d12::signal_queue(device.get(), fence->get(), 1));
  EXPECT_FALSE(d3d12::signal_queue(queue.get(), device.get(), 1));
  // A guest's shared fence is the guest's to signal.
  std::string name = unique_base("guest_fence") + "_f";
  auto shared = SharedFence::create(name);
  ASSERT_TRUE(shared);
  auto opened = d3d12::open_shared_fence(device.get(), name);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(d3d12::signal_queue(queue.get(), opened->get(), 1));
}

TEST(GpuStandin, TheShapeOfAnOpenedTexture) {
  std::string name = unique_base("shape") + "_c0";
  auto texture = SharedTexture::create(name, 6, 3, 87, 4);
  ASSERT_TRUE(texture);
  d3d12::Interface device = make_device();
  auto opened = d3d12::open_shared_resource(device.get(), name);
  ASSERT_TRUE(opened);
  const d3d12::TextureShape shape = d3d12::texture_shape(opened->get());
  EXPECT_EQ(shape.width, 6u);
  EXPECT_EQ(shape.height, 3u);
  EXPECT_EQ(shape.format, 87u);
  EXPECT_TRUE(shape.plain_2d);
  auto fence = d3d12::create_fence(device.get());
  ASSERT_TRUE(fence);
  EXPECT_FALSE(d3d12::texture_shape(fence->get()).plain_2d);
}

// A guest that cuts its texture or fence short under the host: the host's
// reads (its own, and guarded copies of the pixels) find zeros, never a
// fault, and the object's memory says it broke.
TEST(GpuStandin, ObjectsCutShortUnderTheHostAnswerNothing) {
  d3d12::Interface device = make_device();
  const std::string base = unique_base("shrunk");
  auto texture = SharedTexture::create(d3d12::layer_color_name(base, 0), 64, 64, 28, 4);
  auto fence = SharedFence::create(d3d12::layer_fence_name(base));
  ASSERT_TRUE(texture && fence);
  fence->signal(9);
  auto opened_texture = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0));
  auto opened_fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
  ASSERT_TRUE(opened_texture && opened_fence);
  const korvex_protocol::SharedMemory* pixels = d3d12::shared_memory_of(opened_texture->get());
  const korvex_protocol::SharedMemory* completed = d3d12::shared_memory_of(opened_fence->get());
  ASSERT_NE(pixels, nullptr);
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(d3d12::shared_memory_of(device.get()), nullptr);
  EXPECT_EQ(d3d12::fence_completed_value(opened_fence->get()), 9u);

  for (const auto* memory : {pixels, completed}) {
    auto shrunk = korvex_testing::shrink_shared_memory(korvex_protocol::names::posix_object_name(memory->name()), 0);
    if (!shrunk) GTEST_SKIP() << shrunk.error();
  }
  EXPECT_EQ(d3d12::fence_completed_value(opened_fence->get()), 0u);
  EXPECT_TRUE(completed->broken());
  std::uint32_t sum = 0;
  {
    korvex_protocol::GuardedAccess guard(*pixels);
    for (std::uint8_t byte : texture_of(*opened_texture)->pixels()) sum += byte;
    EXPECT_TRUE(guard.broken());
  }
  EXPECT_EQ(sum, 0u);
  EXPECT_TRUE(pixels->broken());
  // The guest's own writes are guarded as well; opening it again finds nothing to open.
  fence->signal(10);
  EXPECT_FALSE(d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base)));
}

}  // namespace
