// The Direct3D 12 capture's bookkeeping on the fake GPU: target checks,
// transitions per list, the written-then-readable rule, the copy and its
// barriers, skipped frames, the FAILED latch, camera ids, statistics texts,
// generations, and arming from several threads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "captured_lines.hpp"
#include "fake_gpu.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "texts.hpp"

namespace korvex_unreal::capture {
namespace {

using testing::CaptureFixture;
using Lines = std::vector<std::string>;

// Bits of D3D12_RESOURCE_STATES. The capture's log writes them in hexadecimal (0x80), the fake
// GPU's log in decimal, so "128>2048" there reads SRV to COPY_SOURCE.
constexpr std::uint32_t RT = 0x4, SRV = 0x80, COPY_SOURCE = 0x800, DEPTH_WRITE = 0x10;

// Stands for the game's own ExecuteCommandLists call. Counting the calls lets a test prove that
// the game's lists are submitted exactly once, whatever happens to the capture.
struct GameSubmission final : Submission {
  int calls = 0;
  void submit() override { ++calls; }
};

// Acts as the game towards the Direct3D 12 capture: create reports a resource, move records a
// transition on a list, and submit hands the list to a queue, which is when recorded transitions
// take effect and a copy may follow. Tests then compare the log lines, the fake GPU's calls, the
// statistics and the link's buffers. Resources, lists and queues are ints used only for their
// addresses.
struct Capture12 : CaptureFixture {
  korvex_unreal::testing::CapturedLines lines;
  int color = 0, depth = 0, other = 0;  // the game's resources: their addresses
  int queue = 0, list1 = 0, list2 = 0;
  std::uint32_t pid = korvex_base::system::current_process_id();

  static std::string hex(const void* p) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p)); }
  std::string base(std::uint32_t generation) { return fmt::format("Local\\Korvex_{}_W_g{}", pid, generation); }

  // The defaults describe an acceptable target; flags 1 is
  // D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET.
  void create(void* resource, std::uint32_t format, std::uint32_t initial = RT, std::uint64_t width = 1280,
              std::uint32_t height = 720, std::uint32_t flags = 1, bool single = true, bool layout = false) {
    on_target_created({resource, width, height, format, flags, single, initial, layout});
  }
  void move(void* list, void* resource, std::uint32_t after, std::uint32_t flags = 0) {
    // A transition of all subresources (0xFFFFFFFF). The state before is given as 0 each time,
    // whatever the resource was really in, so the expected barriers can only come from the states
    // the capture tracked itself.
    const ResourceBarrier barrier{0, flags, resource, 0xFFFFFFFF, 0, after};
    on_resource_barrier(list, std::span(&barrier, 1));
  }
  // Returns how often the game's submission ran, which should be 1. Without a second argument the
  // list goes to the fixture's own queue, a graphics queue as far as the capture is concerned.
  int submit(void* list, void* on_queue = nullptr) {
    GameSubmission game;
    void* const lists[] = {list};
    on_execute_command_lists(on_queue ? on_queue : &queue, lists, game);
    return game.calls;
  }
  // Arms 1280x720 and finds both targets (colour 28, depth 41).
  void armed_with_targets(std::uint32_t color_format = 28, std::uint64_t width = 1280, std::uint32_t height = 720) {
    expect_targets(static_cast<std::uint32_t>(width), height, true);
    create(&color, color_format, RT, width, height);
    create(&depth, 41, RT, width, height);
    // Drops the arming and found lines, so a test sees only what its own steps log.
    lines.take();
  }
  // One frame drawn into both targets and made readable.
  void frame(void* list) {
    // Both targets go into a drawing state first and a readable one after, as a copy on submission
    // asks for. Each frame adds four transitions to the statistics, and four log lines while the
    // log limit isn't reached.
    move(list, &color, RT);
    move(list, &depth, DEPTH_WRITE);
    move(list, &color, SRV);
    move(list, &depth, SRV);
    EXPECT_EQ(submit(list), 1);
  }
  void host_frees_buffers() {
    for (std::uint32_t i = 0; i < 3; ++i) link.buffer(i).state = 0;
  }
};

// Each row arms afresh, reports one resource and checks three things: the line logged, whether the
// resource was given back, and whether a target is now known.
TEST_F(Capture12, TargetCheckTable) {
  struct Case {
    const char* what;
    std::uint32_t format, flags;
    bool single;
    std::uint64_t width;
    bool layout;
    std::string line;  // empty: ignored without a line
    bool taken;
  };
  // The barrier-layout row has to stay last: it latches FAILED, which the check after the loop
  // looks for, and the arming of a further row would clear it.
  const std::vector<Case> cases = {
      {"R8G8B8A8_UNORM", 28, 1, true, 1280, false,
       "capture: found the Color target {} (DXGI_FORMAT(28), initial state 0x4)", true},
      {"B8G8R8A8_UNORM_SRGB", 91, 1, true, 1280, false,
       "capture: found the Color target {} (DXGI_FORMAT(91), initial state 0x4)", true},
      {"R32_FLOAT", 41, 1, true, 1280, false, "capture: found the Depth target {} (DXGI_FORMAT(41), initial state 0x4)",
       true},
      {"R32_TYPELESS", 39, 1, true, 1280, false,
       "capture: found the Depth target {} (DXGI_FORMAT(39), initial state 0x4)", true},
      {"R16G16B16A16_FLOAT", 10, 1, true, 1280, false,
       "capture: a 1280x720 render target with format DXGI_FORMAT(10) (not ours)", false},
      {"D32_FLOAT is no depth target", 40, 1, true, 1280, false,
       "capture: a 1280x720 render target with format DXGI_FORMAT(40) (not ours)", false},
      {"two mip levels", 28, 1, false, 1280, false, "", false},
      {"no render-target flag", 28, 0, true, 1280, false, "", false},
      {"another size", 28, 1, true, 1920, false, "", false},
      {"created with a barrier layout", 28, 1, true, 1280, true,
       "capture: the game created the Color target with a barrier layout (enhanced barriers); the kit can't follow "
       "those yet",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_targets(1280, 720, true);
    lines.take();
    // The local resource may get the same address in every round, so counts from the row before
    // would be added to this one.
    gpu.g12.released.clear();
    int resource = 0;
    create(&resource, c.format, RT, c.width, 720, c.flags, c.single, c.layout);
    // The pattern comes from the table, so fmt can't check it at compile time. Rows without a {}
    // simply leave the address unused.
    const Lines expected = c.line.empty() ? Lines{} : Lines{fmt::format(fmt::runtime(c.line), hex(&resource))};
    EXPECT_EQ(lines.take(), expected);
    // One release for a refused resource shows that on_target_created receives a reference along
    // with the pointer, and has to give it back even when it logs nothing.
    EXPECT_EQ(gpu.g12.released[&resource], c.taken ? 0 : 1) << "a resource that isn't taken is given back";
    EXPECT_EQ(target_known(), c.taken);
  }
  EXPECT_NE(stats_text().find("; FAILED (see log)"), std::string::npos) << "a barrier layout latches FAILED";
}

TEST_F(Capture12, BothTargetsStopTheSearchAndTheSecondOfAKindReplacesTheFirst) {
  expect_targets(1280, 720, true);
  int first = 0;
  create(&first, 28);
  create(&color, 28);
  EXPECT_EQ(gpu.g12.released[&first], 1) << "the replaced target is given back";
  // State 1: armed, with a target still to be found. Replacing the colour target doesn't count as
  // finding the second one.
  EXPECT_EQ(targets_state(), 1u);
  create(&depth, 41);
  EXPECT_EQ(targets_state(), 2u);
  EXPECT_EQ(lines.take().back(), "capture: both targets found");
  EXPECT_FALSE(watching_creations());
}

TEST_F(Capture12, TransitionsPerListBeginOnlyResetAndTheLogLimit) {
  armed_with_targets();
  // Flags 1 and 2 are the two halves of a split barrier. The new state holds only after the end
  // half, so recording the first half too would count one transition twice.
  move(&list1, &color, RT, 1);  // BEGIN_ONLY: not recorded
  EXPECT_EQ(lines.take(), Lines{});
  move(&list1, &color, RT, 2);  // END_ONLY: recorded
  EXPECT_EQ(lines.take(),
            Lines{fmt::format("capture: list {} moves color to 0x4 ({})", hex(&list1), texts::thread_text())});
  // A reset throws away what the list had recorded, so the submission that follows has nothing to
  // apply. The transition still shows in the statistics, because it is counted when recorded.
  on_list_reset(&list1);
  EXPECT_EQ(lines.take(), Lines{fmt::format("capture: list {} was reset without being submitted", hex(&list1))});
  EXPECT_EQ(submit(&list1), 1);
  EXPECT_EQ(
      stats_text(),
      "expect Some((1280, 720)); color DXGI_FORMAT(28) state 0x4; depth DXGI_FORMAT(41) state 0x4; transitions 1; "
      "enhanced barriers 0; copies 0 (0 at Present); skipped: Korvex busy 0, GPU busy 0, no Korvex 0; presents 0")
      << "the dropped transition never reached the target";

  // Transitions 2 to 61: the first 60 of the process are logged, the 61st only counted.
  for (int i = 0; i < 59; ++i) move(&list2, &depth, SRV);
  EXPECT_EQ(lines.take().size(), 59u);
  move(&list2, &depth, SRV);
  EXPECT_EQ(lines.take(), Lines{});
  // The limit concerns the log only; the count goes on: 1 before the loop, 59 in it and 1 after it
  // make 61.
  EXPECT_NE(stats_text().find("transitions 61;"), std::string::npos);
}

// The two targets are moved on different lists, which shows that being written and readable is
// remembered per target across submissions, not per list.
TEST_F(Capture12, NoCopyUntilBothTargetsAreWrittenAndReadable) {
  armed_with_targets();
  move(&list1, &color, RT);
  move(&list1, &color, SRV);
  EXPECT_EQ(submit(&list1), 1);
  move(&list2, &depth, DEPTH_WRITE);
  EXPECT_EQ(submit(&list2), 1);
  EXPECT_EQ(gpu.g12.log.take(), Lines{}) << "colour written and readable, depth written but not readable";
  lines.take();
  move(&list2, &depth, SRV);
  EXPECT_EQ(submit(&list2), 1);
  // Both targets were left in SRV (128), so they are moved to COPY_SOURCE (2048) for the copy and
  // back afterwards, leaving them as the game expects. The fence is signalled after the
  // submission, and its value 1 becomes the buffer's ready_value.
  EXPECT_EQ(gpu.g12.log.take(), (Lines{"create " + base(1) + " 1280x720 28",
                                       "record allocator 0 buffer 0 [color 128>2048,depth 128>2048] "
                                       "[color 2048>128,depth 2048>128]",
                                       "submit", "signal 1"}));
  EXPECT_EQ(lines.take(),
            (Lines{fmt::format("capture: list {} moves depth to 0x80 ({})", hex(&list2), texts::thread_text()),
                   "capture: shared layer textures 1280x720 DXGI_FORMAT(28), generation 1",
                   "capture: layer announced to Korvex (" + base(1) + ")",
                   "capture: first frame handed to Korvex (copied after the game's submission)"}));
  const auto& layer = link.layer0();
  EXPECT_EQ(layer.kind, 1u);
  EXPECT_EQ(layer.width, 1280u);
  EXPECT_EQ(layer.height, 720u);
  EXPECT_EQ(layer.color_format, 28u);
  EXPECT_EQ(layer.depth_format, 41u);
  EXPECT_EQ(layer.buffer_count, 3u);
  EXPECT_EQ(layer.adapter_luid_low, 0x1234u);
  EXPECT_EQ(layer.generation, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(layer.name.data())), base(1));
  EXPECT_EQ(link.buffer(0).state, 2u);
  EXPECT_EQ(link.buffer(0).frame_id, 1u);
  EXPECT_EQ(link.buffer(0).ready_value, 1u);
  EXPECT_EQ(link.buffer(0).camera_id, 0u) << "no camera id reported yet";
  EXPECT_EQ(link.buffer(0).generation, 1u);
  EXPECT_EQ(frames_handed(), 1u);
  // The next frame needs both written again.
  move(&list1, &color, RT);
  // Only colour is drawn again. Depth is still readable from before, but the copy used up its
  // written mark, so nothing is copied.
  move(&list1, &color, SRV);
  EXPECT_EQ(submit(&list1), 1);
  EXPECT_EQ(gpu.g12.log.take(), Lines{});
}

TEST_F(Capture12, BarriersOnlyForTargetsNotInCopySourceAndNotOnTheKitsList) {
  armed_with_targets();
  move(&list1, &color, RT);
  move(&list1, &depth, DEPTH_WRITE);
  // Colour is left in COPY_SOURCE on purpose: it already is where the copy needs it, so only depth
  // appears in the barriers.
  move(&list1, &color, COPY_SOURCE);
  move(&list1, &depth, SRV);
  EXPECT_EQ(submit(&list1), 1);
  const Lines calls = gpu.g12.log.take();
  // The four calls are create, record, submit and signal, so the barriers are in entry 1.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], "record allocator 0 buffer 0 [depth 128>2048] [depth 2048>128]");
  // The kit's own copy list passes the barrier replacement unseen.
  lines.take();
  move(kit_copy_list(), &color, RT);
  on_list_reset(kit_copy_list());
  EXPECT_EQ(lines.take(), Lines{});
  // Still the four moves made on list1: neither the move nor the reset on the kit's list was
  // logged or counted.
  EXPECT_NE(stats_text().find("transitions 4;"), std::string::npos);
}

// Seven frames of four transitions give the 28 in the statistics. The first finds no link, the
// second copies, the third finds all buffers held, the next three copy, and the seventh finds no
// free allocator: four copies and one skip of each sort.
TEST_F(Capture12, SkippedFramesAreCounted) {
  armed_with_targets();
  link.open = false;
  frame(&list1);
  link.open = true;
  frame(&list1);  // the first copy announces the layer, which frees its buffers
  host_frees_buffers();
  for (std::uint32_t i = 0; i < 3; ++i) link.buffer(i).state = 3;  // all held by the host
  frame(&list1);
  host_frees_buffers();
  for (int i = 0; i < 3; ++i) {  // the fence never moves: four copies in flight
    frame(&list1);
    host_frees_buffers();
  }
  frame(&list1);
  EXPECT_EQ(link.buffer(0).state, 0u) << "the buffer taken for the skipped copy is given back";
  EXPECT_EQ(stats_text(),
            "expect Some((1280, 720)); color DXGI_FORMAT(28) state 0x80; depth DXGI_FORMAT(41) state 0x80; transitions "
            "28; enhanced barriers 0; copies 4 (0 at Present); skipped: Korvex busy 1, GPU busy 1, no Korvex 1; "
            "presents 0");
  gpu.g12.completed = 2;  // allocators used for fence values 1 and 2 are free again
  frame(&list1);
  // Five and not six: the frame skipped for the busy GPU used up no fence value.
  EXPECT_EQ(gpu.g12.log.take().back(), "signal 5");
}

TEST_F(Capture12, ABusyBufferIsTakenBackOldestFirst) {
  armed_with_targets();
  // Nobody frees the buffers here, so all three stay published. A published buffer may be taken
  // back for a newer frame, whereas one the host holds (state 3) makes the frame count as skipped.
  for (int i = 0; i < 3; ++i) frame(&list1);  // three published, none taken by the host
  gpu.g12.completed = 3;
  frame(&list1);
  EXPECT_EQ(link.buffer(0).frame_id, 4u) << "the oldest published buffer (frame 1) is reused";
}

TEST_F(Capture12, AComputeQueueLatchesFailedUntilTheNextArming) {
  armed_with_targets();
  int compute = 0;
  // The fake reports this queue as something other than a graphics queue. The game's submission on
  // it goes through all the same; just the copy is refused.
  gpu.g12.queues[&compute] = QueueKind::Other;
  move(&list1, &color, RT);
  move(&list1, &depth, DEPTH_WRITE);
  move(&list1, &color, SRV);
  move(&list1, &depth, SRV);
  lines.take();
  EXPECT_EQ(submit(&list1, &compute), 1);
  EXPECT_EQ(lines.take(), Lines{"capture: the capture was drawn on a non-graphics queue; can't copy it there"});
  EXPECT_TRUE(stats_text().ends_with("; FAILED (see log)"));
  frame(&list1);
  EXPECT_EQ(gpu.g12.log.take(), Lines{}) << "nothing is copied while FAILED";
  // Arming again clears FAILED. The copy that follows signals 1, since nothing was signalled while
  // the capture was latched.
  armed_with_targets();
  EXPECT_FALSE(stats_text().ends_with("; FAILED (see log)"));
  frame(&list1);
  EXPECT_EQ(gpu.g12.log.take().back(), "signal 1");
}

TEST_F(Capture12, FailuresOfTheCopyLatchFailedAndTheGameStillSubmits) {
  struct Case {
    const char* what;
    bool fail_create, fail_record;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"shared textures", true, false,
       "capture: can't create the shared layer textures: The parameter is incorrect. (0x80070057)"},
      {"recording", false, true, "capture: recording the copy failed: E_FAIL (0x80004005)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Arms again in each round, which also clears the FAILED left by the row before.
    armed_with_targets();
    gpu.g12.fail_create = c.fail_create;
    gpu.g12.fail_record = c.fail_record;
    // frame itself checks that the game's lists were submitted once, so that part is covered for
    // both kinds of failure.
    frame(&list1);
    const Lines seen = lines.take();
    EXPECT_NE(std::find(seen.begin(), seen.end(), c.line), seen.end());
    EXPECT_TRUE(stats_text().ends_with("; FAILED (see log)"));
    // In the recording case the shared textures exist and a buffer was already taken when the
    // failure came; it must be free again, or it would be lost to later frames.
    EXPECT_EQ(link.buffer(0).state, 0u);
    gpu.g12.fail_create = gpu.g12.fail_record = false;
  }
}

TEST_F(Capture12, AnUnforeseenFailureOfTheKitNeverReachesTheGamesCall) {
  armed_with_targets();
  gpu.g12.throw_on_create = true;
  move(&list1, &color, RT);
  move(&list1, &depth, DEPTH_WRITE);
  move(&list1, &color, SRV);
  move(&list1, &depth, SRV);
  EXPECT_EQ(submit(&list1), 1) << "the game's lists are submitted once, and nothing is thrown at it";
  // The targets are written and the fake still throws, so the way through Present is tried as well
  // as the one through the submission.
  on_present();
  gpu.g12.throw_on_create = false;
  // No new arming comes before this frame: unlike a reported error, an exception doesn't latch
  // FAILED.
  frame(&list1);
  EXPECT_EQ(gpu.g12.log.take().back(), "signal 1") << "the capture goes on";
}

TEST_F(Capture12, AHostInAnotherProcessTakesThePublishedFrame) {
  const std::string name = testing::unique_name("two");
  // The arguments are the link's name, the expected adapter in decimal (4660 is 0x1234, the fake
  // GPU's low LUID part) and the expected name of the shared textures.
  auto host = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_unreal_host_helper"),
                                                  {name, "4660", base(1)});
  ASSERT_TRUE(host.has_value()) << host.error();
  std::optional<testing::FakeLink> kit;
  // The link opens only once the helper process has set it up, so the kit's end is built anew on
  // every try until it reports open.
  ASSERT_TRUE(korvex_testing::eventually([&] {
    kit.emplace(name);
    return kit->open;
  }));
  set_link_port(&*kit);
  armed_with_targets();
  frame_captured(42);
  frame(&list1);
  EXPECT_EQ(host->wait_for(std::chrono::seconds(30)), std::optional<int>(0));
  // Puts the fixture's link back before kit goes out of scope; otherwise the port would point to a
  // destroyed object.
  set_link_port(&link);
}

TEST_F(Capture12, FiveCameraIdsLeaveFourAndTheNewestIsUsed) {
  armed_with_targets();
  for (std::uint64_t id = 1; id <= 5; ++id) frame_captured(id * 100);
  frame(&list1);
  EXPECT_EQ(link.buffer(0).camera_id, 500u);
}

TEST_F(Capture12, CopiedAtPresentOnceTheTargetsHaveAQueue) {
  armed_with_targets();
  // Nothing has been submitted yet, so no queue is known for the targets, and this Present is
  // counted without a copy.
  on_present();
  EXPECT_NE(stats_text().find("presents 1"), std::string::npos);
  move(&list1, &color, RT);
  move(&list1, &depth, DEPTH_WRITE);
  // Both targets are written but not made readable, so the submission copies nothing. It does tell
  // the capture which queue draws them, and the next Present copies there.
  EXPECT_EQ(submit(&list1), 1);
  on_present();
  EXPECT_EQ(gpu.g12.log.take().back(), "signal 1") << "written targets are copied at Present";
  EXPECT_EQ(lines.take().back(), "capture: first frame handed to Korvex (copied at Present)");
  EXPECT_NE(stats_text().find("copies 1 (1 at Present)"), std::string::npos);
}

TEST_F(Capture12, ANewGenerationKeepsThePreviousUntilItsFencePassed) {
  armed_with_targets();
  frame(&list1);
  gpu.g12.log.take();
  // A new size: generation 2; generation 1's last copy (fence value 1) hasn't finished.
  armed_with_targets(28, 1920, 1080);
  frame(&list1);
  // The signal is 1 again: each generation has a fence of its own that starts anew. Generation 1
  // isn't released, as its value 1 hasn't been reached.
  EXPECT_EQ(gpu.g12.log.take(), (Lines{"create " + base(2) + " 1920x1080 28",
                                       "record allocator 0 buffer 0 [color 128>2048,depth 128>2048] "
                                       "[color 2048>128,depth 2048>128]",
                                       "submit", "signal 1"}));
  EXPECT_EQ(link.layer0().generation, 2u);
  host_frees_buffers();
  gpu.g12.completed = 1;
  // A new format at the same size: generation 3; generation 1 has passed its value and goes now.
  armed_with_targets(87, 1920, 1080);
  frame(&list1);
  const Lines calls = gpu.g12.log.take();
  ASSERT_GE(calls.size(), 2u);
  // Old generations are looked through before the new one is created, so the release comes first
  // in the log.
  EXPECT_EQ(calls[0], "release " + base(1));
  EXPECT_EQ(calls[1], "create " + base(3) + " 1920x1080 87");
  EXPECT_EQ(link.layer0().color_format, 87u);
}

TEST_F(Capture12, TheHostsOtherGpuIsWarnedAboutAndANewConnectionAnnouncesAgain) {
  armed_with_targets();
  // Low part first, then high; the warning prints them the other way round, as 00000001:00000099.
  link.host->set_adapter_luid(0x99, 1);
  frame(&list1);
  const Lines seen = lines.take();
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "capture: WARNING the game draws on GPU 00000000:00001234 but Korvex uses 00000001:00000099"),
            seen.end());
  frame(&list1);
  // The four lines are the transitions of frame; an announcement or a repeated warning would add
  // to them.
  EXPECT_EQ(lines.take().size(), 4u) << "the same connection: no new announcement";
  // A changed connection count tells the capture that another host may be listening, so the same
  // generation is announced again. An adapter LUID of 0, 0 counts as not reported and gives no
  // warning.
  link.connections = 2;
  link.host->set_adapter_luid(0, 0);
  frame(&list1);
  const Lines again = lines.take();
  EXPECT_NE(std::find(again.begin(), again.end(), "capture: layer announced to Korvex (" + base(1) + ")"), again.end());
  for (const auto& line : again) EXPECT_EQ(line.find("WARNING"), std::string::npos);
}

TEST_F(Capture12, ArmingWithoutDepthReleasingAndTheDebugSwitch) {
  expect_targets(1280, 720, false);
  EXPECT_EQ(lines.take(), Lines{"capture: a picture without depth isn't followed on D3D12 yet"});
  // The refusal comes before the install, so a picture without depth leaves the Direct3D 12 hooks
  // untouched.
  EXPECT_EQ(gpu.installs12, 0);
  expect_targets(0, 0, false);
  EXPECT_EQ(lines.take(), Lines{}) << "a release before any arming says nothing";
  // With the switch on, arming does nothing and logs nothing; passing nullptr afterwards turns all
  // switches off again.
  set_debug_switches([](std::string_view name) { return name == "no_d3d12"; });
  expect_targets(1280, 720, true);
  EXPECT_EQ(lines.take(), Lines{});
  EXPECT_EQ(targets_state(), 0u);
  set_debug_switches(nullptr);
  armed_with_targets();
  frame_captured(7);
  frame(&list1);
  lines.take();
  expect_targets(0, 0, true);
  EXPECT_EQ(lines.take(), Lines{"capture: targets released"});
  EXPECT_EQ(gpu.g12.released[&color], 1);
  EXPECT_FALSE(target_known());
  armed_with_targets();
  EXPECT_NE(stats_text().find("copies 1 (0 at Present)"), std::string::npos) << "re-arming keeps the counters";
}

// Eight threads arm at once, and the install fails. It must run once and its error be logged once,
// which holds only if the other threads neither start one of their own nor report the same failure
// again.
TEST_F(Capture12, ConcurrentFirstArmingsRunOneInstallAndLogItsFailureOnce) {
  gpu.install12_error = "D3D12CreateDevice: E_FAIL (0x80004005)";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { expect_targets(1280, 720, true); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(gpu.installs12, 1);
  const Lines seen = lines.take();
  EXPECT_EQ(std::count(seen.begin(), seen.end(),
                       "capture: can't hook D3D12 (D3D12CreateDevice: E_FAIL (0x80004005)); the game's picture won't "
                       "reach Korvex"),
            1);
  // The failed install is remembered, not retried, and the later arming still logs its normal
  // line.
  expect_targets(1280, 720, true);
  EXPECT_EQ(lines.take(), Lines{"capture: expecting 1280x720 color + depth render targets"});
  EXPECT_EQ(gpu.installs12, 1);
}

TEST_F(Capture12, TheFirstSideToFindItsTargetsDisarmsTheOther) {
  gpu.d3d11 = true;
  expect_targets(1280, 720, true);
  EXPECT_EQ(gpu.installs11, 1) << "both sides are armed";
  create(&color, 28);
  create(&depth, 41);
  EXPECT_FALSE(capture11::watching_textures());
  int texture = 0;
  // This texture has the right size, format and bind flag, so only the disarming can explain why
  // the Direct3D 11 side stays at state 0.
  capture11::on_texture_created({&texture, 1280, 720, 1, 1, 28, 1, 0x20});
  EXPECT_EQ(capture11::targets_state(), 0u);
  EXPECT_EQ(targets_state(), 2u);
}

TEST_F(Capture12, EnhancedBarriersOnATargetAreCountedOncePerCall) {
  armed_with_targets();
  // Two texture barriers of 64 bytes each, the size of D3D12_TEXTURE_BARRIER. Six 4-byte fields
  // come first, so the resource pointer sits at byte 24. The target is put in the second one,
  // which is found only if the capture steps through the whole group.
  std::uint8_t barriers[2][64] = {};
  void* target = &depth;
  std::memcpy(&barriers[1][24], &target, sizeof target);
  // Type 1 is a texture barrier group, followed by the number of barriers and their address.
  const BarrierGroup groups[] = {{1, 2, barriers}};
  on_enhanced_barrier(&list1, groups);
  // The second call raises the count to 2 but repeats no line, so a game that does this every
  // frame can't flood the log.
  on_enhanced_barrier(&list1, groups);
  EXPECT_EQ(lines.take(),
            Lines{"capture: the game uses enhanced barriers on a capture target; the kit can't follow those yet"});
  EXPECT_NE(stats_text().find("enhanced barriers 2;"), std::string::npos);
}

}  // namespace
}  // namespace korvex_unreal::capture
