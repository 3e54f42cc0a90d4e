// The link in two processes: the loader stand-in runs the kit, this test is
// the host. The host closes and offers the game again; the kit's statuses and
// log lines follow in order, spawns queued before the reconnection are
// dropped and actions kept.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kit_test_support.hpp"

namespace korvex_unreal {
namespace {

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

class LinkProcess : public ::testing::Test {
 protected:
  // Beats the host's heartbeat and reads the kit's answers until `done`. A
  // kit that has ended may have answered just before: what it sent is read
  // before its end counts as early.
  template <class Done>
  void serve(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mod_.log();
      const bool ended = kit_->wait_for(0ms).has_value();
      host_.channel->beat();
      for (;;) {
        auto got = host_.channel->receive();
        if (!got || !*got) break;
        if (auto* reply = (*got)->get_if<kp::QueryReply>()) replies_.push_back(reply->text);
      }
      ASSERT_TRUE(!ended || done()) << "the kit ended early\n" << mod_.log();
      std::this_thread::sleep_for(2ms);
    }
  }

  void ask(std::uint64_t id, const std::string& text) {
    kp::Query query;
    query.request_id = id;
    query.text = text;
    ASSERT_EQ(host_.channel->send(kp::Message(query)), kp::ring::PushResult::Sent);
  }

  testing::ModFolder mod_{"kit_link_process"};
  testing::Host host_{"kit.link"};
  std::optional<korvex_testing::ChildProcess> kit_;
  std::vector<std::string> replies_;
};

TEST_F(LinkProcess, HostClosesAndComesBack) {
  ASSERT_TRUE(host_.discovery);
  ASSERT_TRUE(host_.offer(1));
  auto started = testing::run_kit(mod_, "link.lua", host_.game_id);
  ASSERT_TRUE(started) << started.error();
  kit_.emplace(std::move(*started));
  serve([&] { return host_.channel->guest_pid() != 0; });

  kp::Spawn spawn;
  spawn.request_id = 1;
  spawn.transform.rotation = {0, 0, 0, 1};
  kp::Action action;
  action.request_id = 2;
  ASSERT_EQ(host_.channel->send(kp::Message(spawn)), kp::ring::PushResult::Sent);
  ASSERT_EQ(host_.channel->send(kp::Message(action)), kp::ring::PushResult::Sent);
  host_.channel->set_host_state(4u);
  serve([&] { return mod_.log().find("status: Korvex closed; waiting for it again") != std::string::npos; });

  ASSERT_TRUE(host_.offer(2));
  serve([&] { return host_.channel->guest_pid() != 0; });
  ask(3, "after");
  serve([&] { return !replies_.empty(); });
  EXPECT_EQ(replies_[0], "after action=2.0 spawn=nil");
  ask(4, "bye");
  serve([&] { return replies_.size() == 2; });
  const auto code = kit_->wait_for(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << mod_.log();

  const std::string log = mod_.log();
  const std::vector<std::string> lines = {
      "looking for Korvex as `kit.link`",
      "connected to Korvex on Local\\Korvex_Ch_kit.link_1 (Korvex's GPU LUID 00000000:00000000)",
      "status: Connected to Korvex",
      "status: Korvex closed; waiting for it again",
      "connected to Korvex on Local\\Korvex_Ch_kit.link_2 (Korvex's GPU LUID 00000000:00000000)",
      "status: Connected to Korvex",
      "stopping",
  };
  EXPECT_TRUE(testing::in_order(log, lines));
  const auto waiting = log.find("waiting for Korvex (");
  if (waiting != std::string::npos) {
    EXPECT_EQ(log.find("waiting for Korvex (", waiting + 1), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace korvex_unreal
