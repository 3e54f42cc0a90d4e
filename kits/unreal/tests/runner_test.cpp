// The kit under the loader stand-in, in a process of its own, with this test
// as the host: the Lua functions' argument rules as the host sees them, and
// the log lines of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <vector>

#include "kit_test_support.hpp"

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

// Runs the kit in a child process and plays the host from this one. The host makes its discovery
// entry and offer first, then starts the child and loops: beat, send one long question once a
// guest is there, drain the answers, and wait briefly for the child to end. The answers and the
// log are judged after the exit. The second test needs no host: it starts the kit under mod names
// that differ slightly and looks for the absence of a registration line.
TEST(KitRunner, ArgumentRulesAsTheHostSeesThem) {
  testing::ModFolder mod("kit_arguments");
  // The temporary stream closes at the end of this statement, so the manifest is complete on disk
  // before the kit starts.
  std::ofstream(mod.root / "Scripts" / "router.toml", std::ios::binary)
      << "[router]\nid = \"big\"\nname = \"" << std::string(9900, 'n')
      << "\"\nversion = \"1.0.0\"\nunits = { length = \"cm\", up_axis = \"z\" }\n"
         "[[block]]\nid = \"big.world\"\nname = \"World\"\nkind = \"world\"\n";
  testing::Host host("kit.arguments");
  ASSERT_TRUE(host.discovery) << "no discovery table";
  ASSERT_TRUE(host.offer(1));
  auto kit = testing::run_kit(mod, "arguments.lua", host.game_id);
  ASSERT_TRUE(kit) << kit.error();

  std::vector<kp::ActionResult> results;
  std::optional<kp::QueryReply> reply;
  bool query_sent = false;
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The child's exit ends this loop, and the deadline fails the test with the kit's log if the
  // child hangs.
  while (!code) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mod.log();
    host.channel->beat();
    // A guest pid other than 0 shows that the kit has joined the channel; the flag keeps the
    // question to one sending.
    if (!query_sent && host.channel->guest_pid() != 0) {
      kp::Query query;
      query.request_id = 9;
      query.text = std::string(5000, 'q');
      ASSERT_EQ(host.channel->send(kp::Message(query)), kp::ring::PushResult::Sent);
      query_sent = true;
    }
    for (;;) {
      auto got = host.channel->receive();
      // `got` is false on a channel error, while an empty value inside it means that nothing is
      // waiting. An error fails the test here, but merely ends the last drain below.
      ASSERT_TRUE(got);
      if (!*got) break;
      if (auto* r = (*got)->get_if<kp::ActionResult>()) results.push_back(*r);
      if (auto* q = (*got)->get_if<kp::QueryReply>()) reply = *q;
    }
    // The result stays empty while the child runs, so this wait also paces the loop.
    code = kit->wait_for(5ms);
  }
  for (;;) {  // what the kit sent just before it ended
    auto got = host.channel->receive();
    if (!got || !*got) break;
    if (auto* r = (*got)->get_if<kp::ActionResult>()) results.push_back(*r);
    if (auto* q = (*got)->get_if<kp::QueryReply>()) reply = *q;
  }
  ASSERT_EQ(*code, 0) << mod.log();

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A list of pairs and not a map, because ids 7 and 0 come twice and their order counts. The
  // largest id shows that all 64 bits survive the trip.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{7, 0}, {7, 1}, {0, 1}, {0, 1}, {max, 1}};
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i].request_id, expected[i].first) << i;
    EXPECT_EQ(results[i].ok, expected[i].second) << i;
  }
  // `reply` holds the last reply drained. Its id is 8, not the 9 of the host's own question.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->request_id, 8u);
  EXPECT_EQ(reply->text.size(), 59999u);  // byte 60000 falls inside a two-byte character

  const std::string log = mod.log();
  // The first entry stops before the process id, which changes from run to run.
  const std::vector<std::string> lines = {
      "Korvex Unreal kit 0.1.0 loaded into process ",
      "lua: Lua functions registered for KorvexKit",
      "KorvexKit_SetAnchor before KorvexKit_Connect; ignored",
      "KorvexKit_Connect needs a game id",
      "looking for Korvex as `kit.arguments`",
      "connected to Korvex on Local\\Korvex_Ch_kit.arguments_1 (Korvex's GPU LUID 00000000:00000000)",
      "status: Connected to Korvex",
      "anchor: Korvex's origin is at [0.0, 2.0, 0.0] cm, forward yaw 0",
      "lua: arguments checked",
      "stopping",
  };
  EXPECT_TRUE(testing::in_order(log, lines));
  // The ordered search proves only what is present, so the absence of this game id needs a check
  // of its own.
  EXPECT_EQ(log.find("another.game"), std::string::npos);
}

TEST(KitRunner, OtherModNamesRegisterNothing) {
  testing::ModFolder mod("kit_mod_names");
  // The names differ from KorvexKit by letter case, by an added digit and by a missing ending, so
  // a match that ignores case or looks at a prefix would fail here.
  for (std::string name : {"korvexkit", "KorvexKit2", "Korvex"}) {
    auto kit = korvex_testing::ChildProcess::start(
        KORVEX_UE4SS_RUNNER,
        {"--mod", name, mod.library.string(), std::string(KORVEX_KIT_FIXTURES) + "/unregistered.lua"});
    ASSERT_TRUE(kit) << kit.error();
    // An empty result means the child was still running after 60 seconds; only then does the exit
    // code have no value to compare.
    const auto code = kit->wait_for(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << name;
    EXPECT_EQ(mod.log().find("registered"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace korvex_unreal
