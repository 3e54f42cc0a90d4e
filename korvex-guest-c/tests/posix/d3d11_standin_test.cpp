// The Direct3D 11 picture path over the stand-in GPU objects: sets, names,
// announcements, the adapter check, the copy's conversions, the render-thread
// queue, and CPU and GPU pictures taking turns on one handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "korvex/testing/child_process.hpp"
#include "korvex/guest/d3d11/standin11.hpp"
#include "d3d11/publish.hpp"
#include "korvex/guest/d3d11/texts.hpp"
#include "handle.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_guest_c {
namespace {

using namespace korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;

constexpr gpu::Luid GAME_GPU{0xd3a1, 0};

// The process id keeps parallel test processes apart, and the counter keeps names apart within one
// process. The counter has no lock, so call this from one thread.
std::string unique(std::string_view what) {
  static int counter = 0;
  return "Local\\KvxD_" + std::string(what) + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
}

// Guest and host share one process here: `handle` is the guest's side, `channel` and `discovery`
// are the host's. Pictures go in through the C functions and are checked by opening the shared
// objects by name on `host_device`, a second device on the same GPU, much as a real host would.
struct D3d11 : ::testing::Test {
  std::optional<Discovery> discovery;
  std::optional<Channel> channel;
  KorvexGuestHandle* handle = nullptr;
  gpu::Interface device = standin11::make_device(GAME_GPU);
  gpu::Interface host_device = korvex_platform::gpu_standin::make_device(GAME_GPU);

  // The order matters: the table and the registered channel must exist before try_connect, which
  // finds the channel through the discovery name in its config.
  void SetUp() override {
    korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make("d3d-game");
    config.discovery_name = unique("disc");
    auto table = Discovery::create(config.discovery_name);
    ASSERT_TRUE(table);
    discovery.emplace(std::move(*table));
    auto made = Channel::create(unique("ch"), "d3d-game");
    ASSERT_TRUE(made);
    channel.emplace(std::move(*made));
    ASSERT_TRUE(discovery->register_entry("d3d-game", 0, channel->name()));
    auto guest = korvex_guest::Guest::try_connect(config);
    ASSERT_TRUE(guest) << guest.error();
    handle = new KorvexGuestHandle(std::move(*guest));
  }
  // Runs before the fixture's members are destroyed, so the guest closes while the channel, the
  // table and both devices still exist. The handle came from a plain new in SetUp, and no test may
  // close it itself.
  void TearDown() override { korvex_guest_close(handle); }

  gpu::Interface texture(std::uint32_t w, std::uint32_t h, std::uint32_t format) {
    return standin11::make_texture(device, w, h, format);
  }
  // Reads the announcement afresh at each call, so a test that compares two sets must keep its own
  // copy. A failed read is reported and yields a zeroed LayerDesc, whose name opens nothing.
  LayerDesc layer() {
    auto set = channel->read_layer_set();
    EXPECT_TRUE(set);
    return set ? set->value.layers[0] : LayerDesc{};
  }
  std::string error() {
    const char* text = korvex_guest_error(handle);
    return text ? text : "";
  }
  // The host's view of a published buffer: its colour pixels.
  std::vector<std::uint8_t> host_colour(std::uint32_t index) {
    // The name is built from the announced base name and the buffer index, so a wrong announcement
    // fails here as surely as wrong pixels do. The pixels are copied out because `opened` ends
    // with the call.
    auto opened =
        d3d12::open_shared_resource(host_device.get(), d3d12::layer_color_name(names::read_fixed(layer().name), index));
    EXPECT_TRUE(opened);
    if (!opened) return {};
    auto* t = korvex_platform::gpu_standin::texture_of(*opened);
    return {t->pixels().begin(), t->pixels().end()};
  }
  std::vector<float> host_depth(std::uint32_t index) {
    auto opened =
        d3d12::open_shared_resource(host_device.get(), d3d12::layer_depth_name(names::read_fixed(layer().name), index));
    EXPECT_TRUE(opened);
    if (!opened) return {};
    auto* t = korvex_platform::gpu_standin::texture_of(*opened);
    std::vector<float> out(t->pixels().size() / 4);
    std::memcpy(out.data(), t->pixels().data(), out.size() * 4);
    return out;
  }
  std::uint64_t host_fence() {
    auto fence = d3d12::open_shared_fence(host_device.get(), d3d12::layer_fence_name(names::read_fixed(layer().name)));
    EXPECT_TRUE(fence);
    return fence ? d3d12::fence_completed_value(fence->get()) : 0;
  }
  // A reference into the channel's live table, not a snapshot: later publishes show through it,
  // and tests also write states there to play the host. Copy the buffer to compare before and
  // after.
  const LayerBuffer& buffer(std::uint32_t i) { return channel->layer_buffers().buffers[0][i]; }
};

TEST_F(D3d11, PublishesOneSetAnnouncedOnceAndCyclesItsBuffers) {
  auto colour = texture(1280, 720, 28);
  auto* pixels = standin11::as<standin11::Texture11>(colour);
  pixels->pixels[0] = 10;
  pixels->pixels[1] = 20;
  // The result is 1 for a published picture, 0 for a skipped one and -1 for a failure whose text
  // korvex_guest_error gives. The last argument is the camera id that the buffer must carry.
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 55), 1) << error();
  const LayerDesc first = layer();
  const auto announced = channel->layer_set_sequence();
  EXPECT_EQ(names::read_fixed(first.name),
            set_base_name(korvex_base::system::current_process_id(), 1, handle->d3d11.get()));
  EXPECT_NE(names::read_fixed(first.name).find("_C_g1_"), std::string::npos);
  // No depth texture was given, yet the set still announces depth format 41. The flags are 0 for a
  // GPU set; a CPU picture announces 1.
  EXPECT_EQ((std::array{first.kind, first.width, first.height, first.color_format, first.depth_format,
                        first.buffer_count, first.flags, first.adapter_luid_low}),
            (std::array{1u, 1280u, 720u, 28u, 41u, 3u, 0u, 0xd3a1u}));
  // State 2 is a published buffer waiting for the host; 3 is one the host holds and 0 a free one.
  // The fence value 1 belongs to the first picture of this set.
  EXPECT_EQ(buffer(0).state, 2u);
  EXPECT_EQ(buffer(0).ready_value, 1u);
  EXPECT_EQ(buffer(0).camera_id, 55u);
  EXPECT_EQ(buffer(0).generation, first.generation);
  EXPECT_GE(host_fence(), 1u);
  auto seen = host_colour(0);
  EXPECT_EQ((std::array<int, 2>{seen[0], seen[1]}), (std::array<int, 2>{10, 20}));

  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 56), 1);
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 57), 1);
  // The same size and format reuse the set, so the announcement sequence stands still while
  // pictures 2 and 3 go to buffers 1 and 2.
  EXPECT_EQ(channel->layer_set_sequence(), announced);
  EXPECT_EQ((std::array{buffer(1).frame_id, buffer(2).frame_id, buffer(2).ready_value}),
            (std::array<std::uint64_t, 3>{2, 3, 3}));

  // All three held by the host: the picture is skipped.
  for (std::uint32_t i = 0; i < 3; ++i) channel->layer_buffers().buffers[0][i].state = 3;
  // Skipping is no failure: the result is 0, not -1, and the game can go on drawing.
  EXPECT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 58), 0);

  // The window grows: a new set with g2 names and a new announcement.
  for (std::uint32_t i = 0; i < 3; ++i) channel->layer_buffers().buffers[0][i].state = 0;
  auto bigger = texture(1920, 1080, 28);
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, bigger.get(), nullptr, nullptr, 0, 59), 1);
  const LayerDesc second = layer();
  EXPECT_NE(names::read_fixed(second.name).find("_C_g2_"), std::string::npos);
  EXPECT_EQ(second.generation, first.generation + 1);
  EXPECT_EQ(buffer(0).generation, second.generation);
  EXPECT_EQ(buffer(0).ready_value, 1u);  // a new set's fence starts again
}

TEST_F(D3d11, RefusesWhatItCannotPublish) {
  EXPECT_EQ(korvex_guest_d3d11_queue(handle, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(korvex_guest_d3d11_publish(handle, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(error(), texts::NOT_A_TEXTURE);
  // After a failure the queue refuses; direct publishing still tries.
  auto colour = texture(8, 8, 28);
  EXPECT_EQ(korvex_guest_d3d11_queue(handle, colour.get(), nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 0), 1);

  channel->set_adapter_luid(0x1234, 0);
  EXPECT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(error(), "the game draws on GPU 00000000:0000d3a1, Korvex on 00000000:00001234: send CPU pictures instead");
  // Back to the matching GPU, or each case below would fail on the adapter instead of on its own
  // fault.
  channel->set_adapter_luid(0xd3a1, 0);

  // Two rows also fix the order of the checks. Format 2 with 4 samples reports the format, so that
  // comes before multisampling; a 4 x 8 depth of the unreadable format 55 reports the size, so
  // that comes before the depth format.
  struct Case {
    std::uint32_t colour_format, samples, depth_w, depth_format;
    std::string text;
  } cases[] = {
      {2, 1, 8, 41, texts::colour_format_unreadable(2)},  {2, 4, 8, 41, texts::colour_format_unreadable(2)},
      {28, 4, 8, 41, std::string(texts::MULTISAMPLED)},   {28, 1, 4, 55, texts::depth_size_differs(4, 8, 8, 8)},
      {28, 1, 8, 55, texts::depth_format_unreadable(55)},
  };
  for (const auto& c : cases) {
    auto bad = standin11::make_texture(device, 8, 8, c.colour_format, c.samples);
    auto depth = standin11::make_texture(device, c.depth_w, 8, c.depth_format);
    EXPECT_EQ(korvex_guest_d3d11_publish(handle, nullptr, bad.get(), depth.get(), nullptr, 0, 0), -1);
    EXPECT_EQ(error(), c.text);
  }
}

TEST_F(D3d11, AFailedSignalGivesTheBufferBack) {
  auto colour = texture(4, 4, 28);
  auto context = standin11::make_context(device);
  // This picture takes buffer 0 and fence value 1, so the failing one below works on buffer 1. The
  // context is passed in because the failure switch sits on that very object.
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, context.get(), colour.get(), nullptr, nullptr, 0, 0), 1);
  standin11::as<standin11::Context11>(context)->fail_next_signal = true;
  EXPECT_EQ(korvex_guest_d3d11_publish(handle, context.get(), colour.get(), nullptr, nullptr, 0, 0), -1);
  // rfind from position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(error().rfind("Signal: ", 0), 0u);
  EXPECT_EQ(buffer(1).state, 0u);
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, context.get(), colour.get(), nullptr, nullptr, 0, 0), 1);
  // The failed attempt used up value 2 although its buffer was freed, so the retry in the same
  // buffer waits for 3. Fence values are not handed out twice.
  EXPECT_EQ(buffer(1).ready_value, 3u);
}

TEST_F(D3d11, TheCopyConvertsLikeTheShader) {
  // 2 x 2 B8G8R8A8_UNORM_SRGB, flipped rows, opaque; depth D32 turned into distances.
  auto colour = texture(2, 2, 91);
  auto depth = texture(2, 2, 40);
  auto* c = standin11::as<standin11::Texture11>(colour);
  // Bytes in B, G, R, A order: red and green in the top row, blue and grey below. Alpha is 7
  // throughout, so the OPAQUE flag is seen to replace it with 255.
  const std::uint8_t bgra[16] = {0, 0, 255, 7, 0, 255, 0, 7, 255, 0, 0, 7, 128, 128, 128, 7};
  std::memcpy(c->pixels.data(), bgra, 16);
  auto* d = standin11::as<standin11::Texture11>(depth);
  const float raw[4] = {0.0f, 1.0f, 0.5f, 0.25f};
  std::memcpy(d->pixels.data(), raw, 16);
  // Kind 0 is depth to be turned into distances, not reversed, with the near plane at 0.5 and the
  // far plane at 100.
  const KorvexGuestD3D11Options options{0, 0, 0.5f, 100.0f, 0};
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), depth.get(), &options,
                                       KORVEX_GUEST_D3D11_FLIP_ROWS | KORVEX_GUEST_D3D11_OPAQUE, 0),
            1)
      << error();
  auto px = host_colour(0);
  // Destination row 0 is the source's last row: (255,0,0) then grey 128, sRGB kept through the round trip.
  EXPECT_EQ((std::vector<int>(px.begin(), px.begin() + 8)), (std::vector<int>{0, 0, 255, 255, 128, 128, 128, 255}));
  // The source's top row lands last. Its red, stored as 0, 0, 255, comes out as 255, 0, 0 because
  // the set holds R first.
  EXPECT_EQ((std::vector<int>(px.begin() + 8, px.end())), (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 255}));
  auto distance = host_depth(0);
  // With these planes k is 1 - 200 = -199, so a raw value d lies at 1 / (2 - 1.99 d): 0 gives 0.5,
  // 1 gives 100 and 0.5 gives about 0.995. After the flip, distance[0] comes from raw[2], and
  // distance[2] and [3] from raw[0] and [1].
  const float k = 1.0f - 100.0f / 0.5f;
  auto eye = [&](float dv) { return 1.0f / (k / 100.0f * dv + 1.0f / 0.5f); };
  EXPECT_NEAR(distance[0], eye(0.5f), 1e-4);
  EXPECT_NEAR(distance[2], 0.5f, 1e-4);    // raw 0: the near plane
  // The tolerance is wider here because the divisor is 2 - 1.99 = 0.01, where a small rounding
  // error moves the result much further.
  EXPECT_NEAR(distance[3], 100.0f, 1e-2);  // raw 1: the far plane

  // Linear depth times its scale; a scale not above 0 counts as 1.
  const KorvexGuestD3D11Options linear{1, 0, 0, 0, 2.0f};
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), depth.get(), &linear, 0, 0), 1);
  // The second picture went to buffer 1. Without the flip flag the rows keep the source's order,
  // so raw 0, 1, 0.5, 0.25 times 2 gives 0, 2, 1, 0.5.
  auto scaled = host_depth(1);
  EXPECT_EQ((std::vector<float>(scaled.begin(), scaled.end())), (std::vector<float>{0.0f, 2.0f, 1.0f, 0.5f}));
}

TEST(CopyParams, FollowTheSettings) {
  gpu::CopySettings linear{true, true, 3.0f, 9.0f, true, false};
  auto p = gpu::copy_params(100, 50, 80, 60, true, true, linear);
  // Each side takes the smaller of the two sizes: 100 and 80 give 80, 50 and 60 give 50.
  EXPECT_EQ((std::array{p.width, p.height, p.flags, p.has_depth}), (std::array{80u, 50u, 1u | 8u | 16u, 1u}));
  // For linear depth the first number of the settings is the scale, the second is ignored and both
  // planes stay 0. Otherwise, as below, the two are the planes and the scale is 1.
  EXPECT_EQ((std::array{p.near_plane, p.far_plane, p.scale, p.unused}), (std::array{0.0f, 0.0f, 3.0f, 0.0f}));
  gpu::CopySettings planes{false, true, 0.1f, 500.0f, false, true};
  p = gpu::copy_params(10, 10, 10, 10, false, false, planes);
  EXPECT_EQ((std::array{p.flags, p.has_depth}), (std::array{2u | 4u, 0u}));
  EXPECT_EQ((std::array{p.near_plane, p.far_plane, p.scale}), (std::array{0.1f, 500.0f, 1.0f}));
}

// The copy picks a view to read each source format through, and encode_srgb tells whether what it
// reads must be encoded again. Format 91 is read as itself and encoded, which is how grey 128
// stays 128 in the copy test above.
TEST(ViewFormats, FollowTheTables) {
  struct Case {
    std::uint32_t format, view;
    bool srgb;
  } colour[] = {{9, 10, true},   {10, 10, true},  {23, 24, false}, {24, 24, false}, {26, 26, true},
                {27, 28, false}, {28, 28, false}, {29, 29, true},  {87, 87, false}, {90, 87, false},
                {88, 88, false}, {92, 88, false}, {91, 91, true}};
  for (const auto& c : colour) {
    auto v = gpu::colour_view_format({4, 4, c.format, 1});
    ASSERT_TRUE(v) << c.format;
    EXPECT_EQ(v->format, c.view);
    EXPECT_EQ(v->encode_srgb, c.srgb);
  }
  struct Depth {
    std::uint32_t format, view;
  } depth[] = {{19, 21}, {20, 21}, {39, 41}, {40, 41}, {41, 41}, {44, 46}, {45, 46}, {53, 54}, {54, 54}, {56, 56}};
  // A refused format counts as 0, which no row expects, so a refusal fails the comparison too. The
  // colour texture has the same 4 x 4 size, because a differing depth size would be refused first.
  for (const auto& c : depth) EXPECT_EQ(gpu::depth_view_format({4, 4, c.format, 1}, {4, 4, 28, 1}).value_or(0), c.view);
}

TEST_F(D3d11, TheQueuePublishesOnTheRenderEvent) {
  // The queue is shared by the whole process, not owned by a handle, so it is emptied and its
  // counter reset under its lock for the tickets to start at 1.
  auto& queue = picture_queue();
  {
    std::lock_guard hold(queue.lock);
    queue.entries.clear();
    queue.counter = 0;
  }
  auto colour = texture(4, 4, 28);
  std::vector<int> tickets;
  // Ticket i + 1 carries camera id i. The queue holds 16 entries, so the 17th pushes out the
  // oldest.
  for (int i = 0; i < 17; ++i)
    tickets.push_back(korvex_guest_d3d11_queue(handle, colour.get(), nullptr, nullptr, 0, i));
  EXPECT_EQ(tickets.front(), 1);
  EXPECT_EQ(tickets.back(), 17);
  EXPECT_EQ(queue.entries.size(), 16u);
  EXPECT_EQ(queue.entries.front().ticket, 2u);  // ticket 1 fell out
  auto render = korvex_guest_d3d11_render_event();
  render(1);  // dropped: nothing happens
  // A ticket that was not given out publishes nothing and drops nothing either: 7 is still there
  // for the next call.
  render(999);
  EXPECT_EQ(buffer(0).state, 0u);
  render(7);  // publishes 7 and drops 2..6
  EXPECT_EQ(buffer(0).state, 2u);
  // Ticket 7 was queued with camera id 6. Of tickets 2 to 17, six are now gone, which leaves the
  // ten from 8 to 17.
  EXPECT_EQ(buffer(0).camera_id, 6u);
  EXPECT_EQ(queue.entries.size(), 10u);
  // Ticket 5 was dropped when 7 was published. A late event for it must not bring back an older
  // picture.
  render(5);
  EXPECT_EQ(buffer(1).state, 0u);
  {
    std::lock_guard hold(queue.lock);
    // After 1000000 the counter starts again at 1, so a ticket is not unique for ever.
    queue.counter = 1000000;
  }
  EXPECT_EQ(korvex_guest_d3d11_queue(handle, colour.get(), nullptr, nullptr, 0, 0), 1);
  // The ten left over and the new one all belong to this handle, so forgetting its entries empties
  // the shared queue.
  forget_queued(handle);
  EXPECT_TRUE(queue.entries.empty());
}

// CPU and GPU pictures on one handle: a change of kind is announced again, a
// stale CPU buffer is never published into the GPU layer, and its memory stays
// mapped while the caller may still write into it.
TEST_F(D3d11, CpuAndGpuPicturesTakeTurnsSafely) {
  auto colour = texture(16, 16, 28);
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 1), 1);
  ASSERT_EQ(korvex_guest_picture(handle, 16, 16, 0), 0);
  EXPECT_EQ(layer().flags, 1u);  // the CPU picture took layer 0
  std::uint8_t* pixels = nullptr;
  // From here the CPU buffer is out: the caller may write through `pixels` until it publishes.
  ASSERT_TRUE(korvex_guest_frame(handle, &pixels, nullptr));
  const std::uint32_t cpu_generation = layer().generation;

  // The GPU path comes back while a CPU buffer is out: a new announcement.
  ASSERT_EQ(korvex_guest_d3d11_publish(handle, nullptr, colour.get(), nullptr, nullptr, 0, 2), 1);
  const LayerDesc gpu = layer();
  EXPECT_EQ(gpu.flags, 0u);
  // Both kinds of picture draw on one rising generation, which lets a buffer from before the
  // change be told from the current set.
  EXPECT_GT(gpu.generation, cpu_generation);
  std::memset(pixels, 0xAB, 16 * 16 * 4);  // still mapped: the caller's write lands safely
  // Real copies, since buffer() refers to live memory and would compare equal to itself.
  const LayerBuffer before[3] = {buffer(0), buffer(1), buffer(2)};
  korvex_guest_publish(handle, 3);  // stale: publishes nothing
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(buffer(i).state, before[i].state);
    EXPECT_EQ(buffer(i).frame_id, before[i].frame_id);
  }
  // 3 is the camera id given to the stale publish, so finding it in a buffer would mean that the
  // old CPU frame got into the GPU set.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_NE(buffer(i).camera_id, 3u);

  // A redefined CPU picture while a buffer is out keeps the old mapping too.
  ASSERT_EQ(korvex_guest_picture(handle, 16, 16, 0), 0);
  ASSERT_TRUE(korvex_guest_frame(handle, &pixels, nullptr));
  ASSERT_EQ(korvex_guest_picture(handle, 32, 32, 0), 0);
  // `pixels` still points into the 16 x 16 buffer, so the write keeps to that size although the
  // picture is now 32 x 32. The next korvex_guest_frame hands out the new memory.
  std::memset(pixels, 0xCD, 16 * 16 * 4);
  ASSERT_TRUE(korvex_guest_frame(handle, &pixels, nullptr));
  korvex_guest_publish(handle, 4);
  EXPECT_EQ(layer().width, 32u);
}

}  // namespace
}  // namespace korvex_guest_c

namespace korvex_guest_c {
namespace {

// Another process publishes through the render-event queue; this host opens
// the announced set by name on its own stand-in device and reads the frames.
TEST(D3d11TwoProcesses, AGuestProcessPublishesGpuPicturesIntoTheHostView) {
  using namespace korvex_protocol;
  using Steady = std::chrono::steady_clock;
  const std::string discovery_name = unique("disc2");
  auto table = Discovery::create(discovery_name);
  ASSERT_TRUE(table);
  auto channel = Channel::create(unique("ch2"), "gpu-game");
  ASSERT_TRUE(channel);
  // The state and the adapter are set before the entry is registered, so a guest that finds the
  // channel finds them in place.
  channel->set_host_state(HostState::Ready);
  channel->set_adapter_luid(0x4B56, 0);
  ASSERT_TRUE(table->register_entry("gpu-game", 0, channel->name()));
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_guest_c_d3d11_guest"),
                                                   {discovery_name, "gpu-game"});
  ASSERT_TRUE(child) << child.error();

  auto host_device = korvex_platform::gpu_standin::make_device();
  std::uint64_t last_frame = 0;
  const auto deadline = Steady::now() + std::chrono::seconds(30);
  // Ends once frame 3 has been read or after 30 seconds. Each pass beats for the host, then looks
  // again from the start if the announcement, the fence or a new frame is not there yet.
  while (last_frame < 3 && Steady::now() < deadline) {
    channel->beat();
    auto set = channel->read_layer_set();
    if (!set || set->value.layers[0].kind != 1) continue;
    const LayerDesc& layer = set->value.layers[0];
    ASSERT_EQ(layer.flags, 0u);
    const std::string base = names::read_fixed(layer.name);
    auto fence = d3d12::open_shared_fence(host_device.get(), d3d12::layer_fence_name(base));
    if (!fence) continue;
    const std::uint64_t completed = d3d12::fence_completed_value(fence->get());
    auto taken = layers::acquire_newest(channel->layer_buffers(), 0, 3, layer.generation, last_frame, completed);
    if (!taken) continue;
    auto colour = d3d12::open_shared_resource(host_device.get(), d3d12::layer_color_name(base, taken->index));
    ASSERT_TRUE(colour);
    const auto* texture = korvex_platform::gpu_standin::texture_of(*colour);
    ASSERT_EQ((std::array{texture->width(), texture->height(), texture->format()}), (std::array{32u, 16u, 28u}));
    // Pixel x = 7, y = 5 in rows of 32 pixels, four bytes each, with no padding: byte 668. The
    // guest is expected to draw x, y, the frame number and 200 there, so a mixed-up row, column or
    // frame shows.
    const std::uint8_t* px = texture->pixels().data() + 4 * (5 * 32 + 7);
    EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
              (std::array<int, 4>{7, 5, static_cast<int>(taken->frame_id), 200}));
    EXPECT_EQ(taken->camera_id, 500 + taken->frame_id);
    last_frame = taken->frame_id;
    // The buffer must go back after the pixels are read. With all three held, the guest would have
    // to skip its pictures.
    layers::release_buffer(channel->layer_buffers(), 0, taken->index);
  }
  EXPECT_EQ(last_frame, 3u);
  // Tells the guest that the host is leaving, before the wait for its exit. A wait that runs out
  // gives no exit code, which differs from 0 and fails as well.
  channel->set_host_state(HostState::Exiting);
  EXPECT_EQ(child->wait_for(std::chrono::seconds(30)), std::optional<int>(0));
}

}  // namespace
}  // namespace korvex_guest_c
