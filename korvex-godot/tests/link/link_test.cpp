// A KorvexGuestView in the engine's scene tree, driven frame by frame by the
// engine's main loop, with a guest in another process (the view_guest
// helper, or mock_guest where pictures are shown) that connects through the
// protocol's guest side, or this very process as its guest where the case
// decides what arrives within one frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <thread>

#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/base/system.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/recording.hpp"
#include "korvex/testing/child_process.hpp"
#include "support/engine_view.hpp"
#include "support/freeing_handlers.hpp"
#include "support/guest_connect.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::function_callable;
using korvex_godot::engine_testing::Kind;
using korvex_godot::engine_testing::tree;
using korvex_testing::ChildProcess;

namespace {

// Whether the process is stopped (suspended), from its state in /proc.
bool process_stopped(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't');
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class GuestLinkWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  GuestLinkWithDevice() : EngineView(false) {}
  void SetUp() override {
    EngineView::SetUp();
    view->connect("status_changed", function_callable([this](const std::vector<Variant>& args) {
                    statuses.push_back(String(args.at(0)).utf8());
                    return Variant();
                  }));
  }
  void TearDown() override {
    restore_shader();
    EngineView::TearDown();
  }
  std::string link_state() { return String(view->call("get_link_state")).utf8(); }
  static size_t count_printed(const std::string& line) { return count_lines(Kind::PRINT, line); }
  ChildProcess start_guest(std::vector<std::string> args = {"fake.cube"}) {
    auto child = ChildProcess::start(KORVEX_VIEW_GUEST, args);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return child ? std::move(*child) : ChildProcess();
  }
  static void add(Node* node) { tree()->get_root()->add_child(node); }
  static void remove(Node* node) { tree()->get_root()->remove_child(node); }

  // The project's composite shader, set aside by a test and put back after it.
  static std::filesystem::path shader() {
    return std::filesystem::path(String(ProjectSettings::get_singleton()->globalize_path("res://")).utf8()) /
           "shaders" / "composite_layer.gdshader";
  }
  void set_shader_aside() {
    std::filesystem::rename(shader(), std::filesystem::path(shader()).concat(".aside"));
    aside_ = true;
  }
  void restore_shader() {
    if (!aside_) return;
    std::filesystem::rename(std::filesystem::path(shader()).concat(".aside"), shader());
    aside_ = false;
  }

  std::vector<std::string> statuses;

 private:
  bool aside_ = false;
};

}  // namespace

// Headless the engine has no RenderingDevice, and the view says so (the
// engine test's check.gd); with one and the platform's driver the view is
// ready and waits for its guest, without an error line.
TEST_F(GuestLinkWithDevice, ReadinessNeedsARenderingDeviceWithThePlatformsDriver) {
  auto* server = RenderingServer::get_singleton();
  ASSERT_NE(server->get_rendering_device(), nullptr);
  EXPECT_EQ(String(server->get_current_rendering_driver_name()).utf8(), "vulkan");
  add(view);
  EXPECT_EQ(statuses, std::vector<std::string>{"Waiting for fake.cube"});
  EXPECT_EQ(link_state(), "waiting");
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  frames(1);  // a view without a guest waits on
  EXPECT_EQ(link_state(), "waiting");
}

TEST_F(GuestLinkWithDevice, MissingShaderFailsReadinessAndFreesTheOffer) {
  set_shader_aside();
  add(view);
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(starts_with(statuses[0], "Error: loading composite shader: ")) << statuses[0];
  EXPECT_EQ(link_state(), "error");
  // The entry was given back: a new view gets it.
  restore_shader();
  Node* second = new_view();
  add(second);
  EXPECT_EQ(String(second->call("get_status")).utf8(), "Waiting for fake.cube");
}

TEST_F(GuestLinkWithDevice, AGuestConnectsTalksStallsAndStops) {
  add(view);
  ASSERT_EQ(statuses, std::vector<std::string>{"Waiting for fake.cube"});
  EXPECT_TRUE(printed("[korvex] fake.cube: Waiting for fake.cube"));
  const std::string channel = "Local\\Korvex_Ch_fake.cube_" + std::to_string(korvex_base::system::current_process_id());
  EXPECT_TRUE(printed("[korvex] waiting for `fake.cube` on channel " + channel +
                      " (GPU LUID 00000000:00004b56, GPU fence release)"));
  // The view's fence releases the guest's buffers: no warning.
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
  auto* layer = Object_cast<MeshInstance3D>(view->find_child("GuestLayer", false, false));
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->is_visible());
  EXPECT_EQ(layer->get_extra_cull_margin(), 16384.0f);

  ChildProcess guest = start_guest();
  const std::string connected = "Connected to fake.cube (pid " + std::to_string(guest.pid()) + ")";
  ASSERT_TRUE(frames_until([&] { return status() == connected; })) << status();
  EXPECT_EQ(int64_t(view->call("get_guest_pid")), int64_t(guest.pid()));
  EXPECT_EQ(link_state(), "connected");

  // Messages: a Custom printed once, other kinds and errors dumped.
  // (the wrong-size Damage is the last of them that the guest sends)
  ASSERT_TRUE(frames_until([&] {
    return printed("[korvex] message from fake.cube: Err(Decode(WrongSize { kind: 257, expected: 24, got: 20 }))");
  }));
  EXPECT_EQ(count_printed("[korvex] fake.cube: mood happy"), 1u);
  EXPECT_TRUE(printed("[korvex] message from fake.cube: Ok(Died(Died { entity: 7, killer: 3 }))"));
  Dictionary custom = Dictionary(view->call("get_stats")).get("custom", Variant());
  EXPECT_EQ(String(custom.get("mood", Variant())).utf8(), "happy");

  // Requests and queries round-trip.
  int64_t q = view->call("query", "hello");
  EXPECT_EQ(q, 1);
  Dictionary reply;
  ASSERT_TRUE(frames_until([&] {
    reply = view->call("get_query_reply", q);
    return !reply.is_empty();
  }));
  EXPECT_TRUE(bool(reply["ok"]));
  EXPECT_EQ(String(reply["text"]).utf8(), "echo: hello");
  EXPECT_TRUE(Dictionary(view->call("get_query_reply", q)).is_empty());
  int64_t spawn = view->call("request_spawn", "crate", Transform3D(Basis(), Vector3(1, 2, 3)));
  int64_t action = view->call("request_action", int64_t(-5), "open",
                              korvex_godot::engine_testing::packed<PackedFloat32Array>({1, 2}));
  EXPECT_EQ(spawn, 2);
  EXPECT_EQ(action, 3);
  ASSERT_TRUE(frames_until([&] { return int64_t(view->call("get_request_result", action)) != -1; }));
  EXPECT_EQ(int64_t(view->call("get_request_result", spawn)), 1);
  EXPECT_EQ(int64_t(view->call("get_request_result", action)), 0);
  korvex_godot::engine_testing::clear_output();
  // A transform without a rotation is refused: nothing sent (the request's
  // failure, 0), one error line.
  Variant refused =
      view->call("request_spawn", "crate", Transform3D(Basis(Vector3(), Vector3(), Vector3()), Vector3()));
  EXPECT_EQ(refused.get_type(), Variant::INT);
  EXPECT_EQ(int64_t(refused), 0);
  EXPECT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
  EXPECT_EQ(int64_t(view->call("query", "next")), 5);  // the refused spawn used id 4

  // The guest's pose.
  Transform3D pose = view->call("get_guest_pose");
  EXPECT_EQ(pose.basis[0], Vector3(2, 0, 0));
  EXPECT_EQ(pose.origin, Vector3(1, 2, 3));
  Dictionary stats = view->call("get_stats");
  EXPECT_GT(int64_t(stats["pose_id"]), 0);
  EXPECT_GT(int64_t(stats["host_frame"]), 0);

  // A stall and a return.
  view->call("query", "stall 1200");
  ASSERT_TRUE(frames_until([&] { return status() == "fake.cube is not responding (asleep or crashed)"; }));
  EXPECT_EQ(link_state(), "lost");
  ASSERT_TRUE(frames_until([&] { return status() == connected; }));

  // The game ends.
  view->call("query", "exit");
  ASSERT_TRUE(guest.wait_for(10s).has_value());
  ASSERT_TRUE(frames_until([&] { return status() == "fake.cube stopped"; }));
  EXPECT_EQ(link_state(), "lost");
  EXPECT_TRUE(bool(Dictionary(view->call("get_stats"))["game_stopped"]));
  EXPECT_FALSE(layer->is_visible());

  const std::string lost = "fake.cube is not responding (asleep or crashed)";
  // In order; the game may already be gone when its link is lost.
  const std::vector<std::string> order = {"Waiting for fake.cube", connected, lost, connected};
  ASSERT_GE(statuses.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 4), order);
  EXPECT_EQ(statuses.back(), "fake.cube stopped");
  EXPECT_LE(statuses.size(), 6u);
}

TEST_F(GuestLinkWithDevice, LeavingTheTreeTellsTheGuestAndFreesTheEntry) {
  add(view);
  ChildProcess guest = start_guest();
  ASSERT_TRUE(frames_until([&] { return starts_with(status(), "Connected to"); }));
  remove(view);
  auto code = guest.wait_for(10s);  // the guest ends when the host says it is exiting
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The entry is free again: a second view and a second guest meet. (The
  // first view keeps its channel until it is freed.)
  Object::free_object(view);
  auto* second = new_view();
  add(second);
  ChildProcess again = start_guest();
  ASSERT_TRUE(frames_until([&] { return starts_with(String(second->call("get_status")).utf8(), "Connected to"); }));
}

TEST_F(GuestLinkWithDevice, SleepAndWakeSuspendAndResumeTheGuest) {
  add(view);
  ChildProcess guest = start_guest();
  ASSERT_TRUE(frames_until([&] { return starts_with(status(), "Connected to"); }));
  view->call("set_sound", 0.5, 0.0);
  EXPECT_TRUE(bool(view->call("sleep_game")));
  EXPECT_EQ(status(), "fake.cube is asleep");
  EXPECT_TRUE(bool(Dictionary(view->call("get_sound"))["muted"]));
  EXPECT_TRUE(bool(view->call("sleep_game")));  // already asleep
  EXPECT_EQ(link_state(), "asleep");
  // Suspended 150 ms later: the heartbeat stands still, the entry stays claimed.
  ASSERT_TRUE(frames_until([&] { return process_stopped(guest.pid()); }));
  EXPECT_EQ(status(), "fake.cube is asleep");
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(bool(view->call("wake_game")));
  EXPECT_EQ(status(), "fake.cube woke up");
  EXPECT_EQ(link_state(), "connected");
  Dictionary sound = view->call("get_sound");
  EXPECT_FALSE(bool(sound["muted"]));
  EXPECT_EQ(double(sound["volume"]), 0.5);
  int64_t q = view->call("query", "after");
  ASSERT_GT(q, 0);
  Dictionary reply;
  ASSERT_TRUE(frames_until([&] {
    reply = view->call("get_query_reply", q);
    return !reply.is_empty();
  }));
  EXPECT_EQ(String(reply["text"]).utf8(), "echo: after");
  EXPECT_FALSE(bool(view->call("wake_game")));
}

TEST_F(GuestLinkWithDevice, RecordingWritesAFileTheReaderReadsBack) {
  add(view);
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);
  const std::string path = (folder / "sessions" / "first.korvexrec").string();
  EXPECT_EQ(String(view->call("record_to", String(path))).utf8(), "");
  EXPECT_TRUE(printed("[korvex] fake.cube: recording to " + path));
  ChildProcess guest = start_guest();
  ASSERT_TRUE(frames_until(
      [&] { return printed("[korvex] message from fake.cube: Ok(Died(Died { entity: 7, killer: 3 }))"); }));
  frames(1);
  int64_t records = view->call("stop_recording");
  EXPECT_GE(records, 3);  // the Custom events, Died and at least one pose
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);

  auto recording = korvex_protocol::read_recording(path);
  ASSERT_TRUE(recording) << recording.error();
  EXPECT_EQ(recording->game_id(), "fake.cube");
  EXPECT_EQ(int64_t(recording->size()), records);
  size_t deaths = 0, poses = 0;
  for (auto& entry : recording->entries()) {
    if (auto* m = std::get_if<korvex_protocol::Message>(&entry.item)) deaths += m->is<korvex_protocol::Died>();
    poses += std::holds_alternative<korvex_protocol::PoseBlock>(entry.item);
  }
  EXPECT_EQ(deaths, 1u);
  EXPECT_GE(poses, 1u);

  // A path that cannot be made gives the path and the system's text, and
  // keeps a recording that runs.
  EXPECT_EQ(String(view->call("record_to", String(path))).utf8(), "");
  std::ofstream(folder / "blocker") << "a file, not a folder";
  std::string bad = (folder / "blocker" / "x.korvexrec").string();
  std::string error = String(view->call("record_to", String(bad))).utf8();
  EXPECT_TRUE(starts_with(error, bad + ": ")) << error;
  EXPECT_GE(int64_t(view->call("stop_recording")), 0);

  // Freeing a view that records leaves a whole file.
  const std::string last = (folder / "sessions" / "last.korvexrec").string();
  EXPECT_EQ(String(view->call("record_to", String(last))).utf8(), "");
  frames(1);
  frames(1);
  Object::free_object(view);
  auto freed = korvex_protocol::read_recording(last);
  ASSERT_TRUE(freed) << freed.error();
  EXPECT_EQ(freed->game_id(), "fake.cube");
}

TEST_F(GuestLinkWithDevice, HostileMessagesGiveLinesAndTheCapsHold) {
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--hostile"});
  ASSERT_TRUE(frames_until([&] {
    return printed("[korvex] message from fake.cube: Ok(Died(Died { entity: 8, killer: 0 }))") ||
           printed("[korvex] message from fake.cube: Err(Ring(Corrupt))");
  }));
  frames(1);
  EXPECT_TRUE(printed("[korvex] message from fake.cube: Err(Ring(Corrupt))"));
  // At most 256 answers are kept, the oldest going first.
  EXPECT_EQ(int64_t(view->call("get_request_result", 44)), -1);
  EXPECT_EQ(int64_t(view->call("get_request_result", 45)), 1);
  EXPECT_EQ(int64_t(view->call("get_request_result", 300)), 1);
  EXPECT_TRUE(starts_with(status(), "Connected to"));
  // Custom event names are capped, with one warning.
  const std::string warning =
      "[korvex] fake.cube: the game sent more than 1024 custom event names; new names are ignored";
  ASSERT_TRUE(frames_until([&] { return !warnings().empty() && warnings().back() == warning; }));
  frames(30);
  size_t warned = 0;
  for (auto& w : warnings()) warned += w == warning;
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(Dictionary(Dictionary(view->call("get_stats"))["custom"]).size(), 1024);
}

TEST_F(GuestLinkWithDevice, SettingsGoOnceToEachGuestProcess) {
  Dictionary settings;
  settings["mode"] = "a\"b";
  view->set("settings", settings);
  add(view);
  ChildProcess guest = start_guest();
  Dictionary reply;
  ASSERT_TRUE(frames_until([&] {
    reply = view->call("get_query_reply", 1);
    return !reply.is_empty();
  }));
  EXPECT_EQ(String(reply["text"]).utf8(), "echo: settings [settings]\nmode = \"a\\\"b\"\n");
  settings["more"] = 1;  // the same process gets nothing more
  frames(20);
  EXPECT_EQ(int64_t(view->call("query", "x")), 2);
}

TEST_F(GuestLinkWithDevice, BulkStreamsAreReadEveryFrame) {
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--bulk"});
  ASSERT_TRUE(frames_until(
      [&] { return printed("[korvex] message from fake.cube: Ok(Died(Died { entity: 23, killer: 0 }))"); }));
  EXPECT_TRUE(
      printed("[korvex] fake.cube: bulk stream Local\\KorvexTest_ViewBulk_" + std::to_string(guest.pid()) + " (3 MB)"));
  EXPECT_TRUE(printed("[korvex] message from fake.cube: Ok(Died(Died { entity: 21, killer: 0 }))"));
  Dictionary stats = view->call("get_stats");
  EXPECT_EQ(int64_t(stats["bulk_messages_in"]), 3);
  EXPECT_EQ(int64_t(stats["bulk_dropped"]), 2);
}

TEST_F(GuestLinkWithDevice, ABulkStreamThatCannotBeOpenedIsAnError) {
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--bulk-missing"});
  const std::string line =
      "[korvex] fake.cube: can't open Local\\KorvexTest_NoSuchBulk: shared memory `Local\\KorvexTest_NoSuchBulk` was "
      "not found (is Korvex running?)";
  ASSERT_TRUE(frames_until([&] {
    auto errs = errors();
    return std::find(errs.begin(), errs.end(), line) != errs.end();
  }));
  EXPECT_EQ(int64_t(Dictionary(view->call("get_stats"))["bulk_dropped"]), 0);
}

TEST_F(GuestLinkWithDevice, CoreSuspendsAndResumesAProcess) {
  ChildProcess other = start_guest({"nobody.expects.this"});  // keeps trying to connect
  EXPECT_TRUE(bool(korvex_godot::engine_testing::call_static("KorvexCore", "suspend_process", {int64_t(other.pid())})));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!process_stopped(other.pid()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(process_stopped(other.pid()));
  EXPECT_TRUE(bool(korvex_godot::engine_testing::call_static("KorvexCore", "resume_process", {int64_t(other.pid())})));
  deadline = std::chrono::steady_clock::now() + 5s;
  while (process_stopped(other.pid()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(process_stopped(other.pid()));
  EXPECT_TRUE(errors().empty());
}

TEST_F(GuestLinkWithDevice, AGuestThatNamesTheHostAsItsProcessIsNeverSuspended) {
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--claim-host-pid"});
  const std::string connected =
      "Connected to fake.cube (pid " + std::to_string(korvex_base::system::current_process_id()) + ")";
  ASSERT_TRUE(frames_until([&] { return status() == connected; })) << status();
  EXPECT_TRUE(bool(view->call("sleep_game")));
  const std::string refused = "[korvex] fake.cube: couldn't suspend it: ";
  ASSERT_TRUE(frames_until([&] {
    auto errs = errors();
    return !errs.empty() && starts_with(errs.back(), refused);
  }));
  EXPECT_TRUE(bool(view->call("set_stage", 30, 0.5, true, true)));
  auto warns = warnings();
  ASSERT_FALSE(warns.empty());
  EXPECT_TRUE(starts_with(warns.back(), "[korvex] fake.cube: couldn't set its priority: ")) << warns.back();
  EXPECT_TRUE(bool(view->call("wake_game")));  // nothing was suspended, nothing to resume
  EXPECT_EQ(status(), "fake.cube woke up");
}

TEST_F(GuestLinkWithDevice, AGuestWithARunningAntiCheatIsRefused) {
  Dictionary anticheat;
  anticheat["name"] = "TestGuard";
  anticheat["off_mode"] = "-noac";
  anticheat["processes"] = korvex_godot::engine_testing::packed<PackedStringArray>({"no-such-guard.exe"});
  anticheat["modules"] = korvex_godot::engine_testing::packed<PackedStringArray>({"LIBC.SO.6"});
  view->set("anticheat", anticheat);
  add(view);
  ChildProcess guest = start_guest();
  const std::string refusal =
      "fake.cube is running with TestGuard on (LIBC.SO.6). Korvex only uses it in its own \"-noac\" mode: close it and "
      "let Korvex start it.";
  ASSERT_TRUE(frames_until([&] { return std::find(statuses.begin(), statuses.end(), refusal) != statuses.end(); }));
  auto warns = warnings();
  EXPECT_NE(std::find(warns.begin(), warns.end(), refusal), warns.end());
  // The refused process gets nothing more: the view's frames stop before the link work.
  auto frame = int64_t(Dictionary(view->call("get_stats"))["host_frame"]);
  frames(10);
  EXPECT_EQ(int64_t(Dictionary(view->call("get_stats"))["host_frame"]), frame);
}

TEST_F(GuestLinkWithDevice, StageMessagesGoOnlyWhenTheStageChanges) {
  add(view);
  ChildProcess guest = start_guest();
  ASSERT_TRUE(frames_until([&] { return starts_with(status(), "Connected to"); }));
  // The default stage with none sent before sends nothing (the priority is still set).
  EXPECT_TRUE(bool(view->call("set_stage", 0, 1.0, false, false)));
  EXPECT_TRUE(bool(view->call("set_stage", 30, 0.5, true, true)));
  ASSERT_TRUE(frames_until([&] { return printed("[korvex] fake.cube: scale 50 #1"); }));
  EXPECT_TRUE(printed("[korvex] fake.cube: frame_cap 30 #1"));
  EXPECT_TRUE(bool(view->call("set_stage", 0, 1.0, false, false)));
  ASSERT_TRUE(frames_until([&] { return printed("[korvex] fake.cube: scale 100 #2"); }));
  EXPECT_TRUE(printed("[korvex] fake.cube: frame_cap 0 #2"));
  // Once more the default: nothing is sent (a query gets the next id and its
  // answer arrives after anything sent before it).
  EXPECT_TRUE(bool(view->call("set_stage", 0, 1.0, false, false)));
  int64_t q = view->call("query", "after");
  Dictionary reply;
  ASSERT_TRUE(frames_until([&] {
    reply = view->call("get_query_reply", q);
    return !reply.is_empty();
  }));
  EXPECT_FALSE(printed("[korvex] fake.cube: frame_cap 0 #3"));
  EXPECT_FALSE(printed("[korvex] fake.cube: scale 100 #3"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(GuestLinkWithDevice, TheThirtyThirdViewFindsNoFreeEntry) {
  std::vector<Node*> views;
  for (int i = 0; i < 33; ++i) {
    auto* v = new_view();
    v->set("game_id", String("game" + std::to_string(i)));
    add(v);
    views.push_back(v);
  }
  EXPECT_EQ(String(views[31]->call("get_status")).utf8(), "Waiting for game31");
  EXPECT_EQ(String(views[32]->call("get_status")).utf8(),
            "Error: the discovery mapping has no free entry (more than 32 guests?)");
  EXPECT_EQ(String(views[32]->call("get_link_state")).utf8(), "error");
  // Its channel was closed again: a view of that game id can be made once a slot is free.
  remove(views[0]);
  Object::free_object(views[0]);
  auto* again = new_view();
  again->set("game_id", "game32");
  add(again);
  EXPECT_EQ(String(again->call("get_status")).utf8(), "Waiting for game32");
}

// A guest's world: its entity lists reach the registry and its chunks the hub;
// the collision around each consumer goes back to its guest; leaving the tree
// takes the view's entities and chunks out again.
TEST_F(GuestLinkWithDevice, AGuestsWorldReachesTheStoresAndGoesWithIt) {
  auto* hub = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
  hub->add_to_group("korvex_collision_hub");
  auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  registry->add_to_group("korvex_entity_registry");
  add(hub);
  add(registry);
  std::set<int64_t> live;
  size_t appeared = 0, gone = 0;
  registry->connect("entity_appeared", function_callable([&](const std::vector<Variant>& args) {
                      EXPECT_EQ(String(args.at(1)).utf8(), "crates");
                      live.insert(int64_t(args.at(0)));
                      ++appeared;
                      return Variant();
                    }));
  registry->connect("entity_gone", function_callable([&](const std::vector<Variant>& args) {
                      EXPECT_EQ(String(args.at(1)).utf8(), "crates");
                      EXPECT_EQ(live.erase(int64_t(args.at(0))), 1u);
                      ++gone;
                      return Variant();
                    }));

  view->set("collision_source", String("world"));
  view->set("entities_source", String("crates"));
  view->set("collision_consumer", String("player"));
  auto* watcher = new_view();
  watcher->set("game_id", String("fake.ball"));
  watcher->set("collision_consumer", String("other"));
  add(view);
  add(watcher);
  ChildProcess guest = start_guest({"fake.cube", "--world"});
  ChildProcess watching = start_guest({"fake.ball", "--watch"});

  auto custom = [](Node* v, const char* name) {
    Dictionary all = Dictionary(v->call("get_stats"))["custom"];
    return String(all.get(String(name), Variant(String("")))).utf8();
  };
  auto stat = [](Node* v, const char* name) { return int64_t(Dictionary(v->call("get_stats"))[String(name)]); };
  // Each guest gets the chunks around its pose; a message carries at most 4000 triangles.
  ASSERT_TRUE(frames_until([&] {
    return custom(view, "chunk 0 0 0") == "1" && custom(view, "chunk 1 0 0") == "4000" &&
           custom(watcher, "chunk 0 0 0") == "1" && custom(watcher, "chunk 1 0 0") == "4000";
  }));
  EXPECT_EQ(stat(view, "collision_chunks_in"), 2);
  EXPECT_EQ(stat(view, "collision_chunks_ignored"), 2);  // size 8, and a size that is no number
  EXPECT_GE(stat(view, "collision_chunks_out"), 2);
  EXPECT_GE(stat(watcher, "collision_chunks_out"), 2);
  EXPECT_EQ(stat(watcher, "collision_chunks_in"), 0);
  size_t warned = 0;
  for (auto& w : warnings()) warned += w == "[korvex] fake.cube: collision chunks must be 16 m, not 8 m; ignoring them";
  EXPECT_EQ(warned, 1u);

  // Three parts make one list; the second list of 5000 is cut to 4096 and
  // replaces the first; malformed parts count nothing.
  EXPECT_EQ(stat(view, "entity_lists_in"), 2);
  EXPECT_EQ(stat(view, "entity_lists_ignored"), 0);
  EXPECT_EQ(live.size(), 4096u);
  EXPECT_EQ(appeared, 3u + 4096u);
  EXPECT_EQ(gone, 3u);
  EXPECT_EQ(stat(watcher, "entity_lists_in"), 0);

  // A guest that stalls and answers again is sent every chunk around it again.
  const int64_t out = stat(view, "collision_chunks_out");
  ASSERT_NE(int64_t(view->call("query", String("stall 1200"))), 0);
  ASSERT_TRUE(frames_until([&] { return link_state() == "lost"; }));
  ASSERT_TRUE(frames_until([&] { return stat(view, "collision_chunks_out") >= out + 2; }));

  remove(view);
  EXPECT_TRUE(live.empty());
  EXPECT_TRUE(printed("[korvex] fake.cube: removed its 4096 entities"));
  // The other consumer is told that the chunks are gone.
  ASSERT_TRUE(
      frames_until([&] { return custom(watcher, "chunk 0 0 0") == "0" && custom(watcher, "chunk 1 0 0") == "0"; }));
  auto code = guest.wait_for(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  Object::free_object(view);
}

// A guest's chunks around the camera become static bodies of the hub, with
// the guest's triangles as concave faces; when the view leaves, its source
// goes and the bodies with it.
TEST_F(GuestLinkWithDevice, AGuestsChunksBecomeBodiesAroundTheCamera) {
  auto* hub = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
  add(hub);
  auto* camera = new Camera3D;
  camera->set_position({8, 8, 8});
  add(camera);
  camera->make_current();
  view->set("collision_source", String("world"));
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--world"});
  auto imported = [&] { return int64_t(Dictionary(hub->call("get_stats"))["imported"]); };
  ASSERT_TRUE(frames_until([&] { return imported() == 2; }));
  Dictionary world = Dictionary(Dictionary(hub->call("get_stats"))["sources"])["world"];
  EXPECT_EQ(int64_t(world["chunks"]), 2);
  auto* bodies = hub->find_child("Imported", false, false);
  ASSERT_NE(bodies, nullptr);
  ASSERT_EQ(bodies->get_child_count(), 2);
  for (int64_t i = 0; i < 2; ++i) {
    auto* body = Object_cast<StaticBody3D>(bodies->get_child(i));
    ASSERT_NE(body, nullptr);
    const std::string name = String(body->get_name()).utf8();
    EXPECT_TRUE(name == "Chunk_0_0_0" || name == "Chunk_1_0_0") << name;
    auto* shape = Object_cast<CollisionShape3D>(body->get_child(0));
    ASSERT_NE(shape, nullptr);
    auto* faces = Object_cast<ConcavePolygonShape3D>(shape->get_shape().ptr());
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(size_t(faces->get_faces().size()) % 3, 0u);
    EXPECT_EQ(size_t(faces->get_faces().size()) == 3, name == "Chunk_0_0_0") << name;
  }

  remove(view);
  ASSERT_TRUE(frames_until([&] { return imported() == 0; }));
  EXPECT_EQ(bodies->get_child_count(), 0);
  auto code = guest.wait_for(10s);
  ASSERT_TRUE(code.has_value());
  Object::free_object(view);
}

// Without a hub, a registry or a source name the world is counted as ignored.
TEST_F(GuestLinkWithDevice, AWorldWithNowhereToGoIsIgnored) {
  auto* hub = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
  hub->add_to_group("korvex_collision_hub");
  add(hub);
  view->set("entities_source", String("crates"));  // but no registry; and no collision source
  add(view);
  ChildProcess guest = start_guest({"fake.cube", "--world"});
  auto stat = [&](const char* name) { return int64_t(Dictionary(view->call("get_stats"))[String(name)]); };
  ASSERT_TRUE(
      frames_until([&] { return stat("collision_chunks_ignored") == 4 && stat("entity_lists_ignored") == 10; }));
  EXPECT_EQ(stat("collision_chunks_in"), 0);
  EXPECT_EQ(stat("entity_lists_in"), 0);
  for (auto& w : warnings()) EXPECT_EQ(w.find("collision chunks must be"), std::string::npos);
}

// A handler may free the view (here with the node that holds it) when its
// status changes, in its own frame (the guest connected) or in a script's
// call (sleep_game), while its link is in the middle of its work: the view
// signals nothing more of that call, which ends there. It leaves as a view
// freed between frames does (a sleeping game is woken), its guest told and
// ending; the engine goes on, saying only that the view was freed while it
// emitted.
TEST_F(GuestLinkWithDevice, AHandlerThatFreesTheViewOnItsStatusEndsItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  struct Row {
    const char* game;
    const char* status;  // the one whose handler frees the view
    bool sleep;          // a script puts the game to sleep once it is connected
    std::vector<std::string> heard;
    // The engine's line for an object freed while it emits: none when the
    // view, leaving, emitted once more (the engine forgets the outer emission).
    size_t freed_while_emitting;
  };
  const Row rows[] = {
      {"free.a", "Connected to free.a", false, {"Waiting for free.a", "Connected to free.a", "freed"}, 1},
      {"free.b",
       "free.b is asleep",
       true,
       {"Waiting for free.b", "Connected to free.b", "free.b is asleep", "free.b woke up", "freed"},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.game);
    korvex_godot::engine_testing::clear_output();
    auto* holder = new Node3D;
    add(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node* shown = new_view(row.game);
    std::vector<std::string> heard;
    shown->connect("status_changed", function_callable([&heard, &row, holder_id](const std::vector<Variant>& args) {
                     const std::string status = String(args.at(0)).utf8();
                     heard.push_back(status.substr(0, status.find(" (pid ")));
                     if (heard.back() == row.status && free_if_alive(holder_id)) heard.push_back("freed");
                   }));
    holder->add_child(shown);
    ChildProcess game = start_guest({row.game});
    if (row.sleep) {
      ASSERT_TRUE(frames_until([&] { return String(shown->call("get_link_state")).utf8() == "connected"; }));
      shown->call("sleep_game");
    }
    ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(holder_id) == nullptr; }))
        << ::testing::PrintToString(heard);
    frames(2);
    EXPECT_EQ(heard, row.heard);
    const std::optional<int> code = game.wait_for(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, row.freed_while_emitting);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }
}

// A handler of the registry's signals for a guest's entity list may free the
// registry or the view (each here with the node that holds it) while the
// view is in its frame: the one freed is touched no more and the other goes
// on. A freed view leaves as it does between frames, its entities taken out
// of the registry; a view that lost its registry talks on with its guest.
TEST_F(GuestLinkWithDevice, AHandlerOfTheRegistrysSignalsMayFreeTheRegistryOrTheView) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  for (const bool free_view : {false, true}) {
    SCOPED_TRACE(free_view ? "the view" : "the registry");
    const std::string game_id = free_view ? "world.b" : "world.a";
    korvex_godot::engine_testing::clear_output();
    auto* registry_holder = new Node3D;
    auto* view_holder = new Node3D;
    add(registry_holder);
    add(view_holder);
    const ObjectID holders[] = {registry_holder->get_instance_id(), view_holder->get_instance_id()};
    auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    registry_holder->add_child(registry);
    Node* shown = new_view(game_id.c_str());
    shown->set("entities_source", String("crates"));
    view_holder->add_child(shown);
    const ObjectID view_id = shown->get_instance_id();
    const ObjectID freed_id = holders[free_view ? 1 : 0];
    size_t appeared = 0;
    registry->connect("entity_appeared", function_callable([&appeared, freed_id](const std::vector<Variant>&) {
                        ++appeared;
                        free_if_alive(freed_id);
                      }));
    ChildProcess game = start_guest({game_id, "--world"});
    ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(freed_id) == nullptr; }));
    frames(2);
    EXPECT_GE(appeared, 1u);
    if (free_view) {
      EXPECT_EQ(Array(registry->call("get_entities", String("crates"))).size(), 0);
      EXPECT_EQ(lines_with(Kind::PRINT, "[korvex] " + game_id + ": removed its "), 1u);
    } else {
      ASSERT_NE(ObjectDB::get_instance(view_id), nullptr);
      EXPECT_EQ(String(shown->call("get_link_state")).utf8(), "connected");
      EXPECT_GT(int64_t(shown->call("query", String("exit"))), 0);
      ASSERT_TRUE(frames_until([&] { return game.wait_for(0ms).has_value(); }));
      EXPECT_EQ(*game.wait_for(0ms), 0);
    }
    // Only the registry was freed while it emitted.
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, free_view ? 0u : 1u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
    for (const ObjectID holder : holders) free_if_alive(holder);
  }
}

// A logger the game added may free the view (here with the node that holds
// it) at any line the view prints in its frame: its status line as the guest
// connects, or a line of the guest's messages. Its frame ends there and it
// leaves as a view freed between frames does, its guest told and ending; the
// engine goes on.
TEST_F(GuestLinkWithDevice, ALoggerThatFreesTheViewInItsFrameEndsIt) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::FreeingLogger;
  struct Row {
    const char* game;
    const char* line;  // what the line the logger frees the view at holds
  };
  const Row rows[] = {
      {"log.a", "[korvex] log.a: Connected to log.a"},
      {"log.b", "[korvex] log.b: mood happy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.game);
    korvex_godot::engine_testing::clear_output();
    auto* holder = new Node3D;
    add(holder);
    const ObjectID holder_id = holder->get_instance_id();
    holder->add_child(new_view(row.game));
    FreeingLogger logger(holder_id, row.line);
    ChildProcess game = start_guest({row.game});
    ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(holder_id) == nullptr; }));
    EXPECT_TRUE(logger.freed());
    frames(2);
    const std::optional<int> code = game.wait_for(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, 0u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }
}

// What the view reads as texts for a new guest process, its anticheat and
// its settings, takes no Object: each is left out with one error line, the
// rest goes on (the settings' other entries are sent), and the Object is
// never turned into text (its _to_string would free the view).
TEST_F(GuestLinkWithDevice, AnObjectAmongTheTextsOfANewGuestIsLeftOut) {
  auto* holder = new Node3D;
  add(holder);
  const ObjectID holder_id = holder->get_instance_id();
  Ref<RefCounted> text = korvex_godot::engine_testing::freeing_text(holder_id);
  const Variant object(static_cast<Object*>(text.ptr()));
  Dictionary settings;
  settings["mode"] = "a";
  settings["who"] = object;
  settings[object] = "x";
  Dictionary anticheat;
  anticheat["name"] = "TestGuard";
  Array processes;
  processes.push_back(object);
  anticheat["processes"] = processes;
  anticheat["modules"] = korvex_godot::engine_testing::packed<PackedStringArray>({"no-such-module.so"});
  view->set("game_id", String("texts.a"));
  view->set("settings", settings);
  view->set("anticheat", anticheat);
  holder->add_child(view);
  ChildProcess guest = start_guest({"texts.a"});
  Dictionary reply;
  ASSERT_TRUE(frames_until([&] {
    reply = view->call("get_query_reply", 1);
    return !reply.is_empty();
  }));
  EXPECT_EQ(String(reply["text"]).utf8(), "echo: settings [settings]\nmode = \"a\"\n");
  ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
  EXPECT_EQ(int64_t(text->get("asked")), 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "[korvex] texts.a: anticheat: the value of \"processes\" must be PackedStringArray, not "
                          "Array holding Object; it is left out",
                          "[korvex] texts.a: settings: the value of \"who\" must be String, not Object; it is left out",
                          "[korvex] texts.a: settings: a key must be String, not Object; it is left out",
                      }));
  EXPECT_TRUE(starts_with(status(), "Connected to texts.a"));
}

// The view's picture layer is its child, which a game reaches and may
// connect to: a handler of its visibility_changed may free the view (here
// with the node that holds it) as the game stops and the layer is hidden.
// The view's frame ends there; the engine goes on.
TEST_F(GuestLinkWithDevice, AHandlerOfTheLayerThatFreesTheViewAsTheGameStopsEndsItsFrame) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  auto* holder = new Node3D;
  add(holder);
  const ObjectID holder_id = holder->get_instance_id();
  view->set("game_id", String("layer.a"));
  holder->add_child(view);
  auto started = ChildProcess::start(KORVEX_MOCK_GUEST, {"--game-id", "layer.a", "--no-window"});
  ASSERT_TRUE(started) << started.error();
  ChildProcess game = std::move(*started);
  ASSERT_TRUE(frames_until([&] { return link_state() == "showing"; }, 20s)) << status();
  auto* layer = Object_cast<Node3D>(view->find_child("GuestLayer", false, false));
  ASSERT_NE(layer, nullptr);
  ASSERT_TRUE(frames_until([&] { return layer->is_visible(); }));
  int heard = 0;
  layer->connect("visibility_changed", function_callable([&heard, holder_id](const std::vector<Variant>&) {
                   heard += free_if_alive(holder_id) ? 1 : 0;
                 }));
  korvex_godot::engine_testing::clear_output();
  game.kill();
  ASSERT_TRUE(frames_until([&] { return ObjectDB::get_instance(holder_id) == nullptr; }));
  view = nullptr;
  EXPECT_EQ(heard, 1);
  frames(2);
  EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
}

// Two entity lists of one source that complete in one frame are each told
// as they were: a handler of the first list's signals finds the table as
// that list left it (its new entity there), before the second list replaces it.
TEST_F(GuestLinkWithDevice, TheRegistrysHandlersSeeEachListOfAFrameAsItLeftTheTable) {
  namespace kp = korvex_protocol;
  auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  add(registry);
  // The handlers outlive the case: the view takes its entities out as it leaves.
  auto heard = std::make_shared<std::vector<std::string>>();
  for (const char* signal : {"entity_appeared", "entity_gone"}) {
    const std::string word = signal == std::string("entity_gone") ? "gone" : "appeared";
    registry->connect(
        signal, function_callable([heard, registry, word](const std::vector<Variant>& args) {
          const Dictionary found = registry->call("get_entity", args.at(0));
          heard->push_back(word + " " + String(args.at(1)).utf8() + " " +
                           (found.is_empty() ? std::string("(not in the table)")
                                             : std::to_string(int64_t(found.get("source_id", Variant())))));
        }));
  }
  view->set("game_id", String("lists.a"));
  view->set("entities_source", String("crates"));
  add(view);
  frames(1);
  auto channel = korvex_godot::testing::connect_guest("lists.a", 10s);
  ASSERT_TRUE(channel.has_value());
  const auto list_of = [](uint64_t list_id, uint64_t entity) {
    kp::EntityList list;
    list.list_id = list_id;
    list.part = 0;
    list.part_count = 1;
    kp::EntityInfo info;
    info.entity = entity;
    info.transform.rotation.w = 1;
    info.transform.scale = {1, 1, 1};
    info.bounds_max = {1, 1, 1};
    kp::names::write_fixed(info.kind, "crate");
    list.entities.push_back(info);
    return list;
  };
  // Both between two frames: the view's next frame reads them together.
  ASSERT_EQ(channel->send(list_of(1, 7)), kp::ring::PushResult::Sent);
  ASSERT_EQ(channel->send(list_of(2, 8)), kp::ring::PushResult::Sent);
  ASSERT_TRUE(frames_until([&] { return heard->size() >= 3; }));
  EXPECT_EQ(*heard,
            (std::vector<std::string>{"appeared crates 7", "gone crates (not in the table)", "appeared crates 8"}));
}
