// The link's intake rule for collision chunks, with the guest in another
// process: a tool's link (its own discovery table, as the command-line
// tool's host test and conformance run hold theirs) hands its owner only
// chunks of the host's size, warns once of the rest, and counts them; an
// owner without a store for collision is handed none and hears no warning.
// The guest is the helper korvex_host_guest in its "chunks" mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/eventually.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

using korvex_testing::ChildProcess;
using korvex_testing::eventually;

TEST(ChunkIntake, OnlyChunksOfTheHostsSizeReachTheOwner) {
  struct Case {
    const char* game;
    bool takes;
    std::vector<int32_t> handed;  // the x of each chunk the owner was handed
    uint64_t ignored;
    std::vector<std::string> warnings;
  };
  // The guest sends 16, 8, no number, 16.0005, 16.01 and 16 (x 0 to 5).
  const Case cases[] = {
      {"intake.store",
       true,
       {0, 3, 5},
       3,
       {"[korvex] intake.store: collision chunks must be 16 m, not 8 m; ignoring them"}},
      {"intake.none", false, {}, 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    const std::string table =
        "Local\\KorvexHostTest_Intake_" + std::to_string(korvex_base::system::current_process_id()) + "_" + c.game;
    kp::HostDiscovery discovery(table);
    ASSERT_TRUE(discovery.make());
    FakeOwner owner;
    owner.takes = c.takes;
    GuestLink link(owner, discovery);
    link.set_game_id(c.game);
    ASSERT_EQ(link.open(7, 0), std::nullopt);
    link.wait_for_guest();
    auto guest = ChildProcess::start(korvex_testing::sibling_program("korvex_host_guest"), {table, c.game, "chunks"});
    ASSERT_TRUE(guest) << guest.error();

    ASSERT_TRUE(eventually([&] {
      link.frame(std::nullopt, false);
      const LinkStats stats = link.stats();
      return stats.collision_chunks_in + stats.collision_chunks_ignored == 6;
    }));
    EXPECT_EQ(owner.chunks_at, c.handed);
    EXPECT_EQ(link.stats().collision_chunks_in, c.handed.size());
    EXPECT_EQ(link.stats().collision_chunks_ignored, c.ignored);
    EXPECT_EQ(owner.lines_of(LineKind::warning), c.warnings);
    EXPECT_EQ(owner.taken, 6) << "every chunk is shown to the owner as it is read";

    link.close();
    auto code = guest->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }
}

}  // namespace
}  // namespace korvex_host::testing
