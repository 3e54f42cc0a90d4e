// The guest link with a guest in the same process: its states and statuses as
// the guest's heartbeat moves and stops, requests and their answers, where
// each kind of guest message goes, sleep and wake, the settings of a new
// process, the anti-cheat refusal and the collision feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shared_word.hpp"
#include "link_fixture.hpp"

namespace korvex_host::testing {
namespace {

using namespace std::chrono_literals;

std::string pid_text() { return std::to_string(korvex_base::system::current_process_id()); }

kp::Custom custom(const std::string& name, const std::string& data) {
  kp::Custom c;
  kp::names::write_fixed(c.name, name);
  kp::names::write_fixed(c.data, data);
  return c;
}

TEST(LinkStateName, FromStateAndSleep) {
  struct Case {
    LinkState state;
    bool asleep, stopped, showing;
    std::string_view want;
  };
  const Case cases[] = {
      {LinkState::closed, true, false, true, "error"},       {LinkState::waiting, false, false, false, "waiting"},
      {LinkState::waiting, true, false, false, "asleep"},    {LinkState::connected, false, false, false, "connected"},
      {LinkState::connected, false, false, true, "showing"}, {LinkState::connected, true, false, true, "asleep"},
      {LinkState::lost, false, false, false, "lost"},        {LinkState::lost, true, false, false, "asleep"},
      {LinkState::lost, true, true, false, "lost"},  // a stopped game sleeps no more
  };
  for (const Case& c : cases)
    EXPECT_EQ(link_state_name(c.state, c.asleep, c.stopped, c.showing), c.want)
        << int(c.state) << c.asleep << c.stopped << c.showing;
}

// The heartbeat's course, one frame a step: the state, the status and the
// owner's calls after each.
TEST_F(LinkTest, StatesFollowTheGuestsHeartbeat) {
  EXPECT_EQ(owner.statuses, std::vector<std::string>{"Waiting for host.test"});
  EXPECT_EQ(link.state(), LinkState::waiting);
  guest = TestGuest::connect(GAME);
  ASSERT_TRUE(guest.has_value());
  const uint32_t pid = korvex_base::system::current_process_id();
  struct Step {
    const char* what;
    bool beat;
    std::chrono::milliseconds advance;
    bool process_dead;
    LinkState want;
    std::string status;
  };
  const std::string connected = connected_status();
  const Step steps[] = {
      {"the guest beats", true, 16ms, false, LinkState::connected, connected},
      {"still within the stall limit", false, 480ms, false, LinkState::connected, connected},
      {"past the stall limit", false, 40ms, false, LinkState::lost, "host.test is not responding (asleep or crashed)"},
      {"it beats again", true, 16ms, false, LinkState::connected, connected},
      {"stalled, its process gone", false, 600ms, true, LinkState::lost, "host.test stopped"},
      {"stopped stays stopped", false, 600ms, true, LinkState::lost, "host.test stopped"},
      {"a beat again: connected", true, 16ms, false, LinkState::connected, connected},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.process_dead)
      processes.dead.insert(pid);
    else
      processes.dead.clear();
    if (step.beat) guest->beat();
    clock.advance(step.advance);
    frame();
    EXPECT_EQ(link.state(), step.want);
    EXPECT_EQ(link.status(), step.status);
  }
  // Each status once, each with its line; the world went once, with the process.
  EXPECT_EQ(owner.statuses, (std::vector<std::string>{"Waiting for host.test", connected,
                                                      "host.test is not responding (asleep or crashed)", connected,
                                                      "host.test stopped", connected}));
  EXPECT_EQ(owner.lines_of(LineKind::print).front(), "[korvex] host.test: Waiting for host.test");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"guest_changed", "remove_sources", "guest_stopped"}));
}

// A stalled guest's process is looked for at most every 250 ms.
TEST_F(LinkTest, AStalledGuestsProcessIsLookedForNowAndThen) {
  connect();
  struct Step {
    std::chrono::milliseconds advance;
    int checks;
  };
  const Step steps[] = {{600ms, 1}, {100ms, 1}, {100ms, 1}, {50ms, 2}, {249ms, 2}, {1ms, 3}};
  for (const Step& step : steps) {
    clock.advance(step.advance);
    frame();
    EXPECT_EQ(processes.alive_checks, step.checks) << step.advance.count();
  }
  EXPECT_EQ(link.status(), "host.test is not responding (asleep or crashed)");
}

TEST_F(LinkTest, RequestsTakeIdsAndTheirAnswersAreKeptWithinCaps) {
  // No guest: no request, no id taken.
  EXPECT_FALSE(link.request_allowed());
  EXPECT_EQ(link.query("early"), 0);
  connect();
  EXPECT_EQ(link.query("first"), 1);
  kp::Action action;
  action.request_id = link.next_request_id();
  EXPECT_EQ(link.send_request(action.request_id, action), 2);
  // The query's text is cut to 60000 bytes, whole characters.
  std::string long_text = "a";
  for (int i = 0; i < 35000; ++i) long_text += "\xC3\xA9";
  EXPECT_EQ(link.query(long_text), 3);
  auto sent = guest->received();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].get_if<kp::Query>()->text, "first");
  EXPECT_EQ(sent[1].get_if<kp::Action>()->request_id, 2u);
  const std::string& cut = sent[2].get_if<kp::Query>()->text;
  EXPECT_EQ(cut.size(), 59999u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");

  // 300 results: the 256 of the highest ids stay. Replies: once each, 64 kept.
  for (uint64_t id = 1; id <= 300; ++id) guest->send(kp::ActionResult{id, uint32_t(id % 2), 0});
  for (uint64_t id = 1; id <= 70; ++id) {
    kp::QueryReply reply;
    reply.request_id = id;
    reply.ok = 1;
    reply.text = "echo " + std::to_string(id);
    guest->send(reply);
  }
  guest->beat();
  frame();
  struct Result {
    uint64_t id;
    int64_t want;
  };
  for (const Result& r : {Result{44, -1}, Result{45, 1}, Result{46, 0}, Result{300, 0}, Result{301, -1}})
    EXPECT_EQ(link.request_result(r.id), r.want) << r.id;
  EXPECT_EQ(link.take_query_reply(6), std::nullopt);
  EXPECT_EQ(link.take_query_reply(7), (QueryReply{true, "echo 7"}));
  EXPECT_EQ(link.take_query_reply(7), std::nullopt);
  EXPECT_EQ(link.take_query_reply(70), (QueryReply{true, "echo 70"}));
}

// Each kind of message a guest sends, and where it went.
TEST_F(LinkTest, EveryMessageKindGoesWhereItBelongs) {
  connect();
  owner.calls.clear();
  owner.lines.clear();
  kp::MeshPart part;
  part.mesh = 5;
  kp::MeshTexture texture;
  texture.texture = 6;
  kp::MeshLights lights;
  lights.mesh = 7;
  kp::EntityList list;
  list.list_id = 8;
  kp::Unknown unknown;
  unknown.kind = 0x7777;
  struct Case {
    kp::Message message;
    std::vector<std::string> calls;
    std::vector<std::string> printed;
  };
  const std::string from = "[korvex] message from host.test: ";
  const Case cases[] = {
      {kp::Died{7, 3}, {}, {from + "Ok(Died(Died { entity: 7, killer: 3 }))"}},
      {custom("mood", "happy"), {}, {"[korvex] host.test: mood happy"}},
      {custom("mood", "happy"), {}, {}},  // the same again shows nothing
      {custom("mood", "sad"), {}, {"[korvex] host.test: mood sad"}},
      {kp::ActionResult{9, 1, 0}, {}, {}},
      {part, {"mesh_part 5"}, {}},
      {texture, {"mesh_texture 6"}, {}},
      {lights, {"mesh_lights 7"}, {}},
      {kp::MeshClear{}, {"mesh_clear"}, {}},
      {kp::CollisionChunk{}, {"collision_chunk"}, {}},
      {list, {"entity_list 8"}, {}},
      {kp::Sleep{}, {}, {from + "Ok(Sleep(Sleep { reserved: 0 }))"}},
      {unknown, {}, {from + "Ok(Unknown { kind: 30583, bytes: [] })"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.name());
    owner.calls.clear();
    owner.lines.clear();
    guest->send(c.message);
    frame();
    EXPECT_EQ(owner.calls, c.calls);
    EXPECT_EQ(owner.lines_of(LineKind::print), c.printed);
    EXPECT_TRUE(owner.lines_of(LineKind::warning).empty());
  }
  EXPECT_EQ(link.request_result(9), 1);
  EXPECT_EQ(link.custom_events().at("mood"), "sad");
  const LinkStats stats = link.stats();
  EXPECT_EQ(stats.collision_chunks_in, 1u);
  EXPECT_EQ(stats.entity_lists_in, 1u);

  // A payload that does not fit its kind is a line of its own.
  owner.lines.clear();
  const uint8_t three[3] = {1, 2, 3};
  ASSERT_EQ(guest->channel().send_bytes(kp::Died::KIND, three), kp::ring::PushResult::Sent);
  frame();
  EXPECT_EQ(owner.lines_of(LineKind::print),
            std::vector<std::string>{from + "Err(Decode(WrongSize { kind: 260, expected: 16, got: 3 }))"});
}

// What the stores made of the world's messages, counted; a wrong chunk size
// refused by the link (the owner never sees it) and warned of once.
TEST_F(LinkTest, WorldIntakeIsCounted) {
  connect();
  struct Case {
    float size;
    ChunkIntake chunk;
    ListIntake list;
  };
  const Case cases[] = {
      {8.0f, ChunkIntake::stored, ListIntake::partial},  {8.0f, ChunkIntake::stored, ListIntake::partial},
      {16.0f, ChunkIntake::stored, ListIntake::applied}, {16.0f, ChunkIntake::ignored, ListIntake::ignored},
      {16.0f, ChunkIntake::stored, ListIntake::applied},
  };
  for (const Case& c : cases) {
    owner.chunk_answer = c.chunk;
    owner.list_answer = c.list;
    kp::CollisionChunk chunk;
    chunk.size = c.size;
    guest->send(chunk);
    guest->send(kp::EntityList{});
    frame();
  }
  const LinkStats stats = link.stats();
  EXPECT_EQ(stats.collision_chunks_in, 2u);
  EXPECT_EQ(stats.collision_chunks_ignored, 3u);
  EXPECT_EQ(stats.entity_lists_in, 2u);
  EXPECT_EQ(stats.entity_lists_ignored, 1u);
  EXPECT_EQ(std::count(owner.calls.begin(), owner.calls.end(), "collision_chunk"), 3);
  EXPECT_EQ(owner.lines_of(LineKind::warning),
            std::vector<std::string>{"[korvex] host.test: collision chunks must be 16 m, not 8 m; ignoring them"});
}

TEST_F(LinkTest, CustomEventNamesAreCapped) {
  connect();
  for (size_t i = 0; i < CustomEvents::MAX_NAMES + 5; ++i) {
    guest->send(custom("n" + std::to_string(i), "x"));
    if (i % 200 == 199) frame();
  }
  frame();
  EXPECT_EQ(link.custom_events().size(), CustomEvents::MAX_NAMES);
  EXPECT_EQ(owner.lines_of(LineKind::warning),
            std::vector<std::string>{
                "[korvex] host.test: the game sent more than 1024 custom event names; new names are ignored"});
  // A kept name still takes new data.
  guest->send(custom("n0", "y"));
  frame();
  EXPECT_EQ(link.custom_events().at("n0"), "y");
}

TEST_F(LinkTest, SleepSuspendsAfterTheDelayAndWakeResumes) {
  EXPECT_FALSE(link.sleep());  // no guest yet
  connect();
  const std::string pid = pid_text();
  EXPECT_TRUE(link.sleep());
  EXPECT_TRUE(link.sleep());  // already asleep
  EXPECT_EQ(link.status(), "host.test is asleep");
  EXPECT_TRUE(link.mixer_level().muted);
  EXPECT_EQ(guest->received(), std::vector<kp::Message>{kp::Sleep{}});
  guest->beat();
  clock.advance(149ms);
  frame();
  EXPECT_TRUE(processes.done.empty());
  clock.advance(1ms);
  frame();
  EXPECT_EQ(processes.done, std::vector<std::string>{"suspend " + pid});
  // The guest stands still while suspended; its status stays "asleep".
  clock.advance(2s);
  frame();
  EXPECT_EQ(link.status(), "host.test is asleep");
  EXPECT_EQ(link.state(), LinkState::lost);
  EXPECT_TRUE(link.wake());
  EXPECT_FALSE(link.wake());
  EXPECT_EQ(processes.done, (std::vector<std::string>{"suspend " + pid, "resume " + pid}));
  EXPECT_EQ(guest->received(), std::vector<kp::Message>{kp::Wake{}});
  EXPECT_EQ(link.status(), "host.test woke up");
  EXPECT_EQ(link.state(), LinkState::connected);
  EXPECT_FALSE(link.mixer_level().muted);
  EXPECT_TRUE(owner.lines_of(LineKind::error).empty());
}

// A game the host woke is alive: the time it stood still asleep is no stall,
// so no "not responding" follows "woke up"; a game that then stays still is
// not responding once the stall limit has passed since the wake.
TEST_F(LinkTest, AWokenGameIsAliveUntilItStallsAfterTheWake) {
  connect();
  EXPECT_TRUE(link.sleep());
  clock.advance(150ms);
  frame();
  clock.advance(2s);
  frame();
  ASSERT_EQ(link.state(), LinkState::lost);
  EXPECT_TRUE(link.wake());
  struct Step {
    std::chrono::milliseconds advance;
    LinkState want;
    std::string status;
  };
  const Step steps[] = {
      {16ms, LinkState::connected, "host.test woke up"},
      {484ms, LinkState::connected, "host.test woke up"},
      {1ms, LinkState::lost, "host.test is not responding (asleep or crashed)"},
  };
  for (const Step& step : steps) {
    clock.advance(step.advance);
    frame();
    EXPECT_EQ(link.state(), step.want) << step.advance.count();
    EXPECT_EQ(link.status(), step.status) << step.advance.count();
  }
  guest->beat();
  clock.advance(16ms);
  frame();
  EXPECT_EQ(owner.statuses, (std::vector<std::string>{
                                "Waiting for host.test", connected_status(), "host.test is asleep", "host.test woke up",
                                "host.test is not responding (asleep or crashed)", connected_status()}));
}

TEST_F(LinkTest, AProcessThatCannotBeSuspendedIsNotResumed) {
  connect();
  processes.refuse = "Access is denied.";
  EXPECT_TRUE(link.sleep());
  clock.advance(200ms);
  guest->beat();
  frame();
  EXPECT_EQ(owner.lines_of(LineKind::error),
            std::vector<std::string>{"[korvex] host.test: couldn't suspend it: Access is denied."});
  EXPECT_TRUE(link.wake());
  EXPECT_EQ(processes.done, std::vector<std::string>{"suspend " + pid_text()});
  EXPECT_EQ(link.status(), "host.test woke up");
}

// A guest that names no running process when its suspension is due (id 0,
// or a process that isn't running): nothing is suspended, the failure is the
// suspension's error line saying which, and the game is woken again, since
// it runs on.
TEST_F(LinkTest, ASuspensionWithoutAProcessFailsAloudAndWakesTheGame) {
  struct Case {
    uint32_t pid;
    std::string error;
  };
  const Case cases[] = {
      {0, "[korvex] host.test: couldn't suspend it: the game didn't say its process id"},
      {4000000, "[korvex] host.test: couldn't suspend it: process 4000000 isn't running"},
  };
  connect();
  const uint32_t own = kp::shared::load(guest->channel().layout().header.guest_pid);
  processes.dead.insert(4000000);
  for (const Case& c : cases) {
    owner.lines.clear();
    EXPECT_TRUE(link.sleep());
    kp::shared::store(guest->channel().layout().header.guest_pid, c.pid);
    clock.advance(150ms);
    guest->beat();
    frame();
    EXPECT_EQ(owner.lines_of(LineKind::error), std::vector<std::string>{c.error});
    EXPECT_TRUE(processes.done.empty()) << ::testing::PrintToString(processes.done);
    EXPECT_FALSE(link.asleep());
    EXPECT_FALSE(link.mixer_level().muted);
    EXPECT_EQ(guest->received(), (std::vector<kp::Message>{kp::Sleep{}, kp::Wake{}}));
    EXPECT_EQ(link.status(), "host.test woke up");
    EXPECT_FALSE(link.wake());  // awake already
    kp::shared::store(guest->channel().layout().header.guest_pid, own);
    clock.advance(16ms);
    guest->beat();
    frame();
  }
}

// A guest that names a process that doesn't hold its channel: that process
// is neither suspended nor given a priority; the status names it and why,
// and it is judged once, when the link meets it.
TEST_F(LinkTest, AProcessNotShownToBeTheGuestIsLeftAlone) {
  const uint32_t pid = korvex_base::system::current_process_id();
  processes.strangers.insert(pid);
  connect();
  EXPECT_EQ(processes.mapping_asked, link.channel_name());
  EXPECT_TRUE(link.sleep());
  clock.advance(150ms);
  guest->beat();
  frame();
  EXPECT_EQ(link.status(), "process " + pid_text() + " doesn't hold this game's channel; not suspending it");
  EXPECT_TRUE(link.wake());
  EXPECT_EQ(link.status(), "host.test woke up");
  EXPECT_TRUE(link.set_stage(30, 0.5f, true, true));
  EXPECT_EQ(guest->received(),
            (std::vector<kp::Message>{kp::Sleep{}, kp::Wake{}, kp::SetFrameCap{30}, kp::SetResolutionScale{0.5f}}));
  EXPECT_EQ(link.status(), "process " + pid_text() + " doesn't hold this game's channel; not changing its priority");
  EXPECT_EQ(owner.lines_of(LineKind::print).back(), "[korvex] host.test: process " + pid_text() +
                                                        " doesn't hold this game's channel; not changing its priority");
  EXPECT_TRUE(processes.done.empty());
  EXPECT_TRUE(owner.lines_of(LineKind::error).empty());
  EXPECT_TRUE(owner.lines_of(LineKind::warning).empty());
  EXPECT_EQ(processes.asked_holds, std::vector<uint32_t>{pid});
}

TEST_F(LinkTest, StageMessagesGoOnlyWhenTheStageChanges) {
  connect();
  const std::string pid = pid_text();
  struct Case {
    float frame_cap, scale;
    bool low, eco;
    std::vector<kp::Message> sent;
  };
  const Case cases[] = {
      {0, 1.0f, false, false, {}},  // the default, none sent before
      {30, 0.5f, true, true, {kp::SetFrameCap{30}, kp::SetResolutionScale{0.5f}}},
      {0, 1.0f, false, false, {kp::SetFrameCap{0}, kp::SetResolutionScale{1.0f}}},
      {0, 1.0f, false, false, {}},
  };
  for (const Case& c : cases) {
    processes.done.clear();
    EXPECT_TRUE(link.set_stage(c.frame_cap, c.scale, c.low, c.eco));
    EXPECT_EQ(guest->received(), c.sent) << c.frame_cap;
    EXPECT_EQ(processes.done, (std::vector<std::string>{"priority " + pid + (c.low ? " low" : " normal"),
                                                        "eco " + pid + (c.eco ? " on" : " off")}));
  }
  processes.refuse = "no";
  EXPECT_TRUE(link.set_stage(0, 1.0f, false, false));
  EXPECT_EQ(processes.done.back(), "priority " + pid + " normal");  // the first refusal ends the stage
  EXPECT_EQ(owner.lines_of(LineKind::warning),
            std::vector<std::string>{"[korvex] host.test: couldn't set its priority: no"});
}

TEST_F(LinkTest, SettingsGoOnceToEachGuestProcess) {
  owner.settings_text = "settings [settings]\nmode = \"a\"\n";
  connect();
  for (int i = 0; i < 3; ++i) {
    guest->beat();
    frame();
  }
  auto sent = guest->received();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_NE(sent[0].get_if<kp::Query>(), nullptr);
  EXPECT_EQ(sent[0].get_if<kp::Query>()->text, "settings [settings]\nmode = \"a\"\n");
  EXPECT_EQ(sent[0].get_if<kp::Query>()->request_id, 1u);
  EXPECT_EQ(owner.settings_asked, 1);
}

TEST_F(LinkTest, AProcessWithItsAntiCheatOnIsRefused) {
  korvex_core::manifest::AntiCheat rule;
  rule.name = "TestGuard";
  rule.off_mode = "-noac";
  rule.modules = {"GUARD.DLL"};
  owner.rule = rule;
  processes.modules = {"guard.dll"};
  guest = TestGuest::connect(GAME);
  ASSERT_TRUE(guest.has_value());
  guest->beat();
  EXPECT_FALSE(link.refused());
  frame();
  const std::string refusal =
      "host.test is running with TestGuard on (GUARD.DLL). Korvex only uses it in its own \"-noac\" mode: close it "
      "and let Korvex start it.";
  EXPECT_EQ(owner.statuses.at(1), refusal);
  EXPECT_EQ(owner.lines_of(LineKind::warning), std::vector<std::string>{refusal});
  EXPECT_TRUE(owner.calls.empty());  // no new guest
  EXPECT_TRUE(link.refused());
  EXPECT_TRUE(link.refused());
}

// The consumer stands at the pose, else at the host camera, else waits; a
// guest that answers again after a stall is sent every chunk around it again.
TEST_F(LinkTest, TheCollisionFeedStandsWhereTheGuestIs) {
  connect();
  owner.feeds = true;
  kp::Camera camera{};
  camera.camera[12] = 10;
  camera.camera[13] = 20;
  camera.camera[14] = 30;
  guest->beat();
  frame(std::nullopt);
  EXPECT_TRUE(owner.fed_at.empty());
  guest->beat();
  frame(camera);
  ASSERT_EQ(owner.fed_at.size(), 1u);
  EXPECT_EQ(owner.fed_at[0], (korvex_core::Vec3{10, 20, 30}));
  kp::Pose pose{};
  pose.pose_id = 1;
  pose.transform.position = {1, 2, 3};
  guest->channel().write_pose(pose);
  guest->beat();
  frame(camera);
  ASSERT_EQ(owner.fed_at.size(), 2u);
  EXPECT_EQ(owner.fed_at[1], (korvex_core::Vec3{1, 2, 3}));
  EXPECT_EQ(link.stats().collision_chunks_out, 4u);
  // A guest that stands still is fed nothing.
  clock.advance(600ms);
  frame(camera);
  EXPECT_EQ(owner.fed_at.size(), 2u);
  ASSERT_EQ(link.state(), LinkState::lost);
  for (int i = 0; i < 2; ++i) {
    guest->beat();
    frame(camera);
  }
  EXPECT_EQ(owner.window_sizes, (std::vector<size_t>{0, 1, 2, 0}));
}

}  // namespace
}  // namespace korvex_host::testing
