// A hostile guest in another process (the picture guest's shrink modes) cuts
// one of the mappings the host reads short while the host reads it every
// frame: the channel, the bulk stream, its CPU picture, its stand-in GPU
// textures or fence, or the host's discovery table. The host goes on, says
// once what broke, and a second view with a well-behaved guest on the same
// host keeps showing its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "godot/node.hpp"
#include "korvex/base/system.hpp"
#include "korvex/testing/child_process.hpp"
#include "support/engine_view.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::Kind;
using korvex_testing::ChildProcess;

namespace {

class ShrinkingWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  void TearDown() override {
    calm_guest.kill();
    EngineView::TearDown();
  }

  static ChildProcess start(const std::string& game, const std::string& mode) {
    auto child = ChildProcess::start(KORVEX_PICTURE_GUEST, {game, mode});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return child ? std::move(*child) : ChildProcess();
  }
  static int64_t frames_shown(Node* node) { return stat_of(node, "frames_shown"); }

  Node* calm = nullptr;
  ChildProcess calm_guest;
};

TEST_F(ShrinkingWithDevice, AGuestThatCutsAMappingShortIsDroppedAndTheHostGoesOn) {
  const std::string host_pid = std::to_string(korvex_base::system::current_process_id());
  struct Case {
    const char* mode;
    // The mapping the report names, up to the guest's process id (its names carry it)
    // or in full (the host's own names).
    std::string mapping;
    bool guests_name;
    // Whether the hostile view's status says it (all but the discovery table,
    // whose break is no one guest's: one error line says it).
    bool status;
  };
  const Case cases[] = {
      {"shrink-channel", "Local\\Korvex_Ch_fake.cube_" + host_pid, false, true},
      {"shrink-bulk", "Local\\Korvex_GuestBulk_", true, true},
      {"shrink-cpu", "Local\\Korvex_Guest_fake.cube_", true, true},
      {"shrink-texture", "Local\\Korvex_GpuTest_", true, true},
      {"shrink-fence", "Local\\Korvex_GpuTest_", true, true},
      {"shrink-discovery", "Local\\Korvex_Discovery", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    korvex_godot::engine_testing::clear_output();
    calm = new_view();
    calm->set("game_id", String("fake.calm"));
    korvex_godot::engine_testing::tree()->get_root()->add_child(calm);
    calm_guest = start("fake.calm", "show");
    guest = start("fake.cube", c.mode);
    ASSERT_TRUE(frames_until([&] { return frames_shown(view) > 0 && frames_shown(calm) > 0; }))
        << status() << " / " << status_of(calm);

    view->call("query", "shrink");
    const std::string said_start = "fake.cube shrank its shared memory `" + c.mapping;
    const std::string discovery_said = "shared memory `" + c.mapping + "` shrank while it was in use";
    auto reported = [&] {
      return c.status ? status().rfind(said_start, 0) == 0 : lines_with(Kind::ERROR, discovery_said) > 0;
    };
    ASSERT_TRUE(frames_until(reported)) << status();
    // The host reads on; the calm guest's pictures keep coming.
    const int64_t calm_before = frames_shown(calm);
    ASSERT_TRUE(frames_until([&] { return frames_shown(calm) >= calm_before + 20; }));
    EXPECT_EQ(String(calm->call("get_link_state")).utf8(), "showing");
    if (c.status) {
      if (c.guests_name) {
        EXPECT_EQ(status().substr(said_start.size(), std::to_string(guest.pid()).size()), std::to_string(guest.pid()));
      }
      EXPECT_EQ(lines_with(Kind::PRINT, "[korvex] fake.cube: " + said_start), 1u) << ::testing::PrintToString(prints());
    } else {
      EXPECT_EQ(lines_with(Kind::ERROR, discovery_said), 1u);
      // The hostile guest itself is no worse off than the others.
      const int64_t before = frames_shown(view);
      EXPECT_TRUE(frames_until([&] { return frames_shown(view) > before; }));
    }
    EXPECT_EQ(lines_with(Kind::PRINT, "fake.calm shrank"), 0u);

    guest.kill();
    calm_guest.kill();
    calm->queue_free();
    frames(1);
    // A fresh view for the next case: the dropped one stays closed.
    view->queue_free();
    frames(1);
    view = new_view();
    korvex_godot::engine_testing::tree()->get_root()->add_child(view);
  }
}

}  // namespace
