// `replay` as a process against a host played by this test: a session
// recorded through a Recorder arrives in order on the recorded clock, requests
// get refusals, Sleep pauses the entries and Wake lets the missed ones through;
// and a recording that opens with more than a ring holds arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/replay.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_cli {
namespace {

namespace protocol = korvex_protocol;
using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(30);

// The host's side: the table, one channel offered for the game, heartbeats.
class Host {
 public:
  explicit Host(const std::string& tag) {
    const auto pid = korvex_base::system::current_process_id();
    discovery_name = fmt::format("Local\\Korvex_Discovery_cli_{}_{}", tag, pid);
    game_id = fmt::format("replayed.{}.{}", tag, pid);
    auto table = protocol::Discovery::create(discovery_name);
    EXPECT_TRUE(table) << table.error().text();
    discovery.emplace(std::move(*table));
    auto made = protocol::Channel::create(protocol::names::channel_name(game_id, pid), game_id);
    EXPECT_TRUE(made) << made.error().text();
    channel.emplace(std::move(*made));
    channel->set_host_state(protocol::HostState::Ready);
    channel->beat();
    EXPECT_TRUE(discovery->register_entry(game_id, 0, channel->name()));
  }

  // One pass: heartbeats and every message waiting, with when it came.
  void pass() {
    channel->beat();
    discovery->beat();
    while (true) {
      auto message = channel->receive();
      if (!message || !*message) break;
      received.push_back({Clock::now(), **message});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  template <class Done>
  bool pass_until(Done done) {
    const auto end = Clock::now() + DEADLINE;
    while (Clock::now() < end) {
      pass();
      if (done()) return true;
    }
    return false;
  }

  std::vector<std::uint64_t> died() const {
    std::vector<std::uint64_t> entities;
    for (const auto& [at, message] : received) {
      if (const auto* d = message.get_if<protocol::Died>()) entities.push_back(d->entity);
    }
    return entities;
  }
  std::optional<Clock::time_point> died_at(std::uint64_t entity) const {
    for (const auto& [at, message] : received) {
      if (const auto* d = message.get_if<protocol::Died>(); d && d->entity == entity) return at;
    }
    return std::nullopt;
  }

  std::string discovery_name, game_id;
  std::optional<protocol::Discovery> discovery;
  std::optional<protocol::Channel> channel;
  std::vector<std::pair<Clock::time_point, protocol::Message>> received;
};

// A recording of `game_id`: Died(entity) at each time (milliseconds), and a view first.
std::string record(const std::string& game_id, const std::vector<std::pair<std::uint64_t, int>>& deaths) {
  const auto path = korvex_testing::scratch_folder("replay-live") / "session.korvexrec";
  auto now = Clock::time_point{};
  auto recorder = protocol::Recorder::create(path.string(), game_id, [&now] { return now; });
  EXPECT_TRUE(recorder);
  protocol::View view{};
  view.eye = {5.0f, 1.0f, -2.0f};
  recorder->record_view(view);
  for (const auto& [entity, ms] : deaths) {
    now = Clock::time_point{} + std::chrono::milliseconds(ms);
    recorder->record_message(protocol::Died{.entity = entity, .killer = 0});
  }
  EXPECT_TRUE(recorder->close());
  return path.string();
}

korvex_testing::ChildProcess start_replay(const std::string& file, const Host& host) {
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex-cli"),
                                                   {"replay", file, "--once", "--discovery", host.discovery_name});
  EXPECT_TRUE(child) << child.error();
  return std::move(*child);
}

TEST(ReplayLive, RecordedClockRefusalsSleepAndWake) {
  Host host("clock");
  // Entries 3 and 4 fall due well after the Sleep is sent, however slowly the
  // machine runs the replay, and two seconds apart: missed, they come
  // together, much sooner than that after each other on any machine.
  constexpr auto MISSED_APART = std::chrono::milliseconds(2000);
  const std::string file = record(host.game_id, {{1, 0}, {2, 300}, {3, 1500}, {4, 1500 + MISSED_APART.count()}});
  auto replay = start_replay(file, host);

  ASSERT_TRUE(host.pass_until([&] { return host.died().size() >= 2; })) << "the first entries never came";
  EXPECT_GE(*host.died_at(2) - *host.died_at(1), std::chrono::milliseconds(250));
  auto view = host.channel->read_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->value.eye.x, 5.0f);

  // Requests get refusals with their ids.
  protocol::Query query;
  query.request_id = 7;
  query.text = "info";
  ASSERT_EQ(host.channel->send(query), protocol::ring::PushResult::Sent);
  ASSERT_EQ(host.channel->send(protocol::Action{.request_id = 9}), protocol::ring::PushResult::Sent);
  ASSERT_EQ(host.channel->send(protocol::SetFrameCap{}), protocol::ring::PushResult::Sent);
  ASSERT_EQ(host.channel->send(protocol::Sleep{}), protocol::ring::PushResult::Sent);
  ASSERT_TRUE(host.pass_until([&] { return host.channel->guest_state() == 2; }));
  // Asleep: nothing further comes while entries 3 and 4 fall due.
  const auto asleep_until = std::max(Clock::now() + std::chrono::milliseconds(500),
                                     *host.died_at(1) + std::chrono::milliseconds(1800) + MISSED_APART);
  while (Clock::now() < asleep_until) host.pass();
  EXPECT_EQ(host.died(), (std::vector<std::uint64_t>{1, 2}));

  ASSERT_EQ(host.channel->send(protocol::Wake{}), protocol::ring::PushResult::Sent);
  ASSERT_TRUE(host.pass_until([&] { return host.died().size() >= 4; }));
  EXPECT_EQ(host.died(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_LT(*host.died_at(4) - *host.died_at(3), MISSED_APART / 4) << "missed entries come together";

  bool refused_query = false, refused_action = false;
  std::size_t replies = 0;
  for (const auto& [at, message] : host.received) {
    if (const auto* reply = message.get_if<protocol::QueryReply>()) {
      refused_query = reply->request_id == 7 && reply->ok == 0 && reply->text == REPLAY_REFUSAL;
      ++replies;
    }
    if (const auto* result = message.get_if<protocol::ActionResult>()) {
      refused_action = result->request_id == 9 && result->ok == 0;
      ++replies;
    }
  }
  EXPECT_TRUE(refused_query);
  EXPECT_TRUE(refused_action);
  EXPECT_EQ(replies, 2u) << "SetFrameCap gets no answer";

  const auto end = Clock::now() + DEADLINE;
  std::optional<int> code;
  while (!code && Clock::now() < end) {
    host.pass();
    code = replay.wait_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(host.channel->guest_state(), 4u);
}

TEST(ReplayLive, AnOpeningLargerThanTheRingArrivesWhole) {
  Host host("full");
  std::vector<std::pair<std::uint64_t, int>> deaths;
  for (std::uint64_t i = 1; i <= 2500; ++i) deaths.push_back({i, 0});
  const std::string file = record(host.game_id, deaths);
  auto replay = start_replay(file, host);
  // Let the replay fill the ring before the host reads any of it.
  const auto hold = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < hold) {
    host.channel->beat();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(host.pass_until([&] { return host.died().size() >= 2500; })) << host.died().size();
  std::vector<std::uint64_t> expected(2500);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
  EXPECT_EQ(host.died(), expected);
  std::optional<int> code;
  const auto end = Clock::now() + DEADLINE;
  while (!code && Clock::now() < end) {
    host.pass();
    code = replay.wait_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvex_cli
