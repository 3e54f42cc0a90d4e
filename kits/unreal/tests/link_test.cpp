// The link thread's passes against a host in this process, on a clock of the
// test's own: connecting, filing requests, a host that closes or goes silent,
// a Wake after a long sleep, spawns dropped on reconnection; and the exports'
// link side on the process's one link (which the first connect hands the frame
// capture), which korvex_kit_stop ends and joins.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "korvex/base/system.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/unreal/capture/kit_services.hpp"
#include "korvex/unreal/exports.h"
#include "link.hpp"
#include "process_link.hpp"
#include "link_thread.hpp"
#include "log.hpp"

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

// Gives the same name each time within one process, so a test can build it again to compare with
// the log, while another process gets a different one.
std::string unique(const std::string& stem) {
  return "Local\\Korvex_KitTest_" + stem + "_" + std::to_string(korvex_base::system::current_process_id());
}

// Calls the passes directly and hands each one its time, so ten seconds of silence take no real
// waiting and no thread runs beside the test.
class LinkPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = korvex_testing::scratch_folder(
        "kit_link_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    set_kit_folder_for_tests(folder_);
    open_log();
    auto table = kp::Discovery::create(discovery_name_);
    ASSERT_TRUE(table) << table.error().text();
    discovery_.emplace(std::move(*table));
    // The link has to look in the test's own table; offer() registers there.
    link_.discovery_name = discovery_name_;
  }

  // Plays a host that starts, or starts again under a new channel name. The state and the first
  // heartbeat are set before the entry is registered, so whoever finds the entry finds a host that
  // is already running.
  void offer(int generation) {
    channel_.reset();
    const std::string name = unique("ch" + std::to_string(generation));
    auto made = kp::Channel::create(name, "kit.link");
    ASSERT_TRUE(made) << made.error().text();
    channel_.emplace(std::move(*made));
    channel_->set_host_state(1u);
    channel_->beat();
    ASSERT_TRUE(discovery_->register_entry("kit.link", 0, name));
  }

  std::string log() const {
    std::ifstream file(folder_ / "korvex_kit.log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Looks at the slot under its lock, as the slot's other users do.
  bool connected() {
    return link_.channel.use([](std::optional<kp::GuestChannel>& slot, bool) { return slot.has_value(); });
  }

  std::filesystem::path folder_;
  std::string discovery_name_ = unique("disc");
  std::optional<kp::Discovery> discovery_;
  std::optional<kp::Channel> channel_;
  KitLink link_{"kit.link"};
  // Declared after link_, which it is built from, and so destroyed before it.
  LinkPasses passes_{link_};
  kp::Clock::time_point t0_ = kp::Clock::now();
};

TEST_F(LinkPassesTest, WaitingIsLoggedOnceThenTheHostIsFound) {
  // Each pass without a host asks for the retry pause; once connected, the pass asks for
  // PASS_PAUSE instead.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(passes_.pass(t0_), CONNECT_RETRY);
  offer(1);
  EXPECT_EQ(passes_.pass(t0_), PASS_PAUSE);
  EXPECT_TRUE(connected());
  EXPECT_EQ(link_.connections.load(), 1u);
  EXPECT_EQ(channel_->guest_state(), 1u);
  EXPECT_EQ(status_text(link_), "Connected to Korvex");
  const std::string text = log();
  const auto first = text.find("waiting for Korvex (");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("waiting for Korvex (", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("connected to Korvex on " + unique("ch1") + " (Korvex's GPU LUID 00000000:00000000)"),
            std::string::npos)
      << text;
}

TEST_F(LinkPassesTest, RequestsAreFiledAndSpawnsDroppedOnReconnection) {
  offer(1);
  passes_.pass(t0_);
  kp::Spawn spawn;
  spawn.request_id = 1;
  kp::Action action;
  action.request_id = 2;
  kp::Query query;
  query.request_id = 3;
  // The byte 0xFF can't occur in UTF-8. The queue gets U+FFFD in its place, the three bytes EF BF
  // BD checked at the end.
  query.text = "where\xff";
  kp::SetFrameCap cap{};
  for (const kp::Message& m : {kp::Message(spawn), kp::Message(action), kp::Message(query), kp::Message(cap)})
    ASSERT_EQ(channel_->send(m), kp::ring::PushResult::Sent);
  // One pass files all the waiting messages. The frame cap has no queue, so it is logged and
  // dropped without holding up the others.
  passes_.pass(t0_);
  EXPECT_NE(log().find("ignoring message SetFrameCap"), std::string::npos) << log();

  // The host reports its state as closed, and the next pass empties the slot.
  channel_->set_host_state(4u);
  passes_.pass(t0_);
  EXPECT_FALSE(connected());
  EXPECT_EQ(status_text(link_), "Korvex closed; waiting for it again");
  offer(2);
  passes_.pass(t0_);
  EXPECT_TRUE(connected());
  EXPECT_EQ(link_.connections.load(), 2u);
  // Reconnecting empties the spawn queue alone; the action and the query filed before it are still
  // there to take.
  EXPECT_FALSE(take_front(link_.spawns));
  const auto kept = take_front(link_.actions);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->request_id, 2u);
  const auto asked = take_front(link_.queries);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->second, "where\xEF\xBF\xBD");
}

TEST_F(LinkPassesTest, ASilentHostIsGivenUpAfterTenSeconds) {
  offer(1);
  passes_.pass(t0_);
  passes_.pass(t0_ + 600ms);  // stalled from here
  // Exactly ten seconds after the stall was noted at 600 ms, which is still within the limit; the
  // pass at 10.7 s is past it.
  passes_.pass(t0_ + 10600ms);
  EXPECT_TRUE(connected());
  passes_.pass(t0_ + 10700ms);
  EXPECT_FALSE(connected());
  EXPECT_EQ(status_text(link_), "Korvex stopped responding; waiting for it again");
}

TEST_F(LinkPassesTest, AWakeAfterALongSleepDoesNotLoseTheHost) {
  offer(1);
  passes_.pass(t0_);
  ASSERT_EQ(channel_->send(kp::Message(kp::Sleep{})), kp::ring::PushResult::Sent);
  passes_.pass(t0_ + 1s);
  EXPECT_EQ(channel_->guest_state(), 2u);
  ASSERT_EQ(channel_->send(kp::Message(kp::Wake{})), kp::ring::PushResult::Sent);
  // The host hasn't beaten since the offer. Neither the 19 seconds asleep nor the 20 until the
  // next pass may count as lost time, or the link would be dropped here.
  passes_.pass(t0_ + 20s);
  passes_.pass(t0_ + 40s);
  EXPECT_TRUE(connected());
  EXPECT_EQ(channel_->guest_state(), 1u);
}

// The process's one link, through the exports.
TEST(KitExports, LinkSideOnTheProcessLink) {
  const auto folder = korvex_testing::scratch_folder("kit_exports");
  set_kit_folder_for_tests(folder);
  // Nobody creates this table, so the link finds no host and keeps waiting for the whole test.
  set_discovery_name_for_tests(unique("exports_disc"));
  korvex_kit_start();

  std::uint8_t small[4];
  // A text too long for the buffer is cut, and the result is the number of bytes written, here 4.
  EXPECT_EQ(korvex_kit_status(small, 4), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "Not ");
  double out[10] = {};
  EXPECT_FALSE(korvex_kit_camera(out));
  EXPECT_EQ(korvex_kit_next_query(out, small, 4), -1);

  // An empty game id makes no link, so a later connect with a real id still can.
  korvex_kit_connect(nullptr, 0);
  EXPECT_EQ(kit_link(), nullptr);
  EXPECT_EQ(capture::link_port(), nullptr) << "the capture sees a link before there is one";
  const std::string id = "kit.exports";
  korvex_kit_connect(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  KitLink* link = kit_link();
  ASSERT_NE(link, nullptr);
  ASSERT_NE(capture::link_port(), nullptr) << "the first connect hands the capture the link";
  EXPECT_EQ(capture::link_port()->connection_count(), 0u);
  std::uint8_t status[64];
  const auto length = korvex_kit_status(status, sizeof status);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status), length), "Waiting for Korvex (as `kit.exports`)");

  // A spawn waits for the anchor.
  kp::Spawn spawn;
  spawn.request_id = 4;
  spawn.transform.rotation = {0, 0, 0, 1};
  // Queued by hand, as no host is there to send it.
  link->spawns.use([&](std::deque<kp::Spawn>& q, bool) { q.push_back(spawn); });
  std::uint8_t kind[128];
  // The spawn isn't lost by this: the same one comes out once the anchor is set.
  EXPECT_EQ(korvex_kit_next_spawn(out, kind, sizeof kind), -1);
  korvex_kit_set_anchor(0, 0, 0, 90);
  EXPECT_EQ(korvex_kit_next_spawn(out, kind, sizeof kind), 0);
  EXPECT_EQ(out[0], 4.0);
  // The spawn's identity rotation means facing along the anchor, so its yaw is the anchor's 90.
  EXPECT_NEAR(out[4], 90.0, 1e-9);

  // A 5000-byte query stays queued for a 4096-byte buffer.
  link->queries.use([](std::deque<QueuedQuery>& q, bool) { q.emplace_back(11, std::string(5000, 'x')); });
  std::vector<std::uint8_t> buffer(5000);
  double query_id = 0;
  // Unlike the status, a query isn't cut. The result is the size needed, the id stays unwritten
  // and the query stays queued, so the caller can come back with a larger buffer.
  EXPECT_EQ(korvex_kit_next_query(&query_id, buffer.data(), 4096), 5000);
  EXPECT_EQ(query_id, 0.0);
  EXPECT_EQ(korvex_kit_next_query(&query_id, buffer.data(), 5000), 5000);
  EXPECT_EQ(query_id, 11.0);
  EXPECT_EQ(korvex_kit_next_query(&query_id, buffer.data(), 5000), -1);

  // Waits until the link's thread has logged its search, so the stop below ends a thread that is
  // really running.
  ASSERT_TRUE(korvex_testing::eventually([&] {
    std::ifstream file(folder / "korvex_kit.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str().find("waiting for Korvex (") != std::string::npos;
  }));
  korvex_kit_stop();
  EXPECT_TRUE(link->stop.load());
  EXPECT_FALSE(link->thread.joinable());  // joined: nothing of the kit runs after stop
  const std::string second = "other.game";
  korvex_kit_connect(reinterpret_cast<const std::uint8_t*>(second.data()), second.size());
  // The link object outlives the stop and stays the process's link: a later connect neither
  // replaces it nor changes its game id.
  EXPECT_EQ(kit_link(), link);
  EXPECT_EQ(link->game_id, "kit.exports");
}

}  // namespace
}  // namespace korvex_unreal
