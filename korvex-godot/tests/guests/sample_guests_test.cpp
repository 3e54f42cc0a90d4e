// The test guest (mock_guest) and the SDK sample (demo_world), real processes
// started by the test, meet a KorvexGuestView in the engine's scene tree
// through the standard discovery table: the sample's CPU pictures with depth
// drawn from the host's camera, its refusal of requests and questions, the
// test guest's answers about its scene, the entity registry beside the view
// with the test guest's walkers, and both guests leaving with the host.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "host_camera.hpp"
#include "korvex/base/system.hpp"
#include "korvex/demo_world/sample.hpp"
#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/seqlock.hpp"
#include "korvex/protocol/shared_word.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/testing/child_process.hpp"
#include "support/engine_view.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_godot::engine_testing::function_callable;
using korvex_godot::engine_testing::tree;
using korvex_testing::ChildProcess;
namespace kp = korvex_protocol;

namespace {

constexpr auto PATIENCE = 30s;

// A picture as the view shows it: colour rows from the top, 4 bytes a pixel;
// depth in metres, 0 where nothing was drawn (empty without depth).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::vector<float> depth;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
  float metres(uint32_t x, uint32_t y) const { return depth[size_t{y} * width + x]; }
};

std::vector<uint8_t> bytes_of(const PackedByteArray& packed) {
  std::vector<uint8_t> out(size_t(packed.size()));
  if (!out.empty()) std::memcpy(out.data(), packed.ptr(), out.size());
  return out;
}

// The picture a view shows now (a CPU layer's image), its depth from the
// first layer node whose material holds a depth texture; none before the first.
std::optional<Picture> picture_of(Node* view) {
  auto* texture = Object_cast<ImageTexture>(static_cast<Object*>(view->call("get_screen_texture")));
  if (!texture) return std::nullopt;
  Ref<Image> image = texture->get_image();
  if (image.is_null() || image->get_format() != Image::FORMAT_RGBA8) return std::nullopt;
  Picture picture{uint32_t(image->get_width()), uint32_t(image->get_height()), bytes_of(image->get_data()), {}};
  const size_t pixels = size_t(picture.width) * picture.height;
  for (int64_t i = 0; i < view->get_child_count(); ++i) {
    auto* node = Object_cast<MeshInstance3D>(view->get_child(i));
    auto* material = node ? Object_cast<ShaderMaterial>(node->get_material_override().ptr()) : nullptr;
    if (!material) continue;
    auto* depth = Object_cast<ImageTexture>(static_cast<Object*>(material->get_shader_parameter("depth_tex")));
    Ref<Image> depth_image = depth ? depth->get_image() : Ref<Image>();
    if (depth_image.is_null()) continue;
    std::vector<uint8_t> bytes = bytes_of(depth_image->get_data());
    if (bytes.size() != pixels * sizeof(float)) continue;
    picture.depth.resize(pixels);
    std::memcpy(picture.depth.data(), bytes.data(), bytes.size());
    break;
  }
  return picture;
}

// A view of `game` in the engine's tree (added by the test), and the guest it shows.
class SampleGuestsWithDevice : public korvex_godot::engine_testing::EngineView {
 protected:
  SampleGuestsWithDevice() : EngineView(false) {}

  void show(const std::string& game) {
    view->set("game_id", String(game));
    tree()->get_root()->add_child(view);
    game_ = game;
  }
  void start(const char* program, const std::vector<std::string>& args) {
    auto child = ChildProcess::start(program, args);
    ASSERT_TRUE(child) << child.error();
    guest = std::move(*child);
    ASSERT_TRUE(frames_until([&] { return link_state() == "showing"; }, PATIENCE)) << status();
  }
  std::string link_state() { return String(view->call("get_link_state")).utf8(); }
  // The view leaves the tree: the host tells the guest it exits.
  void leave() { tree()->get_root()->remove_child(view); }

  struct Reply {
    bool ok = false;
    std::string text;
  };
  Reply ask(const std::string& text) {
    const int64_t id = view->call("query", String(text));
    EXPECT_NE(id, 0);
    Dictionary reply;
    EXPECT_TRUE(frames_until(
        [&] {
          reply = view->call("get_query_reply", id);
          return !reply.is_empty();
        },
        PATIENCE))
        << text;
    if (reply.is_empty()) return {false, "no answer"};
    return {bool(reply["ok"]), String(reply["text"]).utf8()};
  }

  std::string game_;
};

// The camera the sample draws from, 320 x 180 pixels.
kp::Camera host_camera() { return korvex_demo_world::test_support::host_camera(320, 180); }

class DemoWorldWithDevice : public SampleGuestsWithDevice {
 protected:
  void SetUp() override {
    SampleGuestsWithDevice::SetUp();
    show("demo-world");
    frames(1);
    // No camera of the engine's is current here: the test plays it in the
    // view's channel, unless the view has written one.
    auto mapping = kp::SharedMemory::open(kp::names::channel_name(game_, korvex_base::system::current_process_id()));
    ASSERT_TRUE(mapping) << mapping.error().text();
    ASSERT_GE(mapping->size(), sizeof(kp::ChannelLayout));
    auto& layout = *reinterpret_cast<kp::ChannelLayout*>(mapping->data());
    if (kp::shared::load(layout.camera_sequence) == 0)
      kp::seqlock_write(layout.camera_sequence, layout.camera, host_camera());
    channel = std::move(*mapping);
    start(KORVEX_DEMO_WORLD, {"--game-id", game_, "--fps", "60"});
  }
  kp::SharedMemory channel;
};

TEST_F(DemoWorldWithDevice, ShowsItsPicturesFromTheHostCamera) {
  std::optional<Picture> picture;
  ASSERT_TRUE(frames_until([&] { return (picture = picture_of(view)) && !picture->depth.empty(); }, PATIENCE));
  ASSERT_EQ(picture->width, 320u);
  ASSERT_EQ(picture->height, 180u);
  // The bottom row's middle sees the ground's top face 2.79 m ahead, lit at
  // 0.45 + 0.55 x 0.848 of its colour (92, 112, 84); the top row sees sky.
  const uint8_t* ground = picture->at(160, 179);
  EXPECT_EQ(ground[0], 84);
  EXPECT_EQ(ground[1], 102);
  EXPECT_EQ(ground[2], 76);
  EXPECT_EQ(ground[3], 255);
  const float bottom_ray_y = (1.0f - 2.0f * 179.5f / 180.0f) * std::tan(30.0f * 3.14159265f / 180.0f);
  EXPECT_NEAR(picture->metres(160, 179), 1.6f / -bottom_ray_y, 0.01f);
  for (uint32_t x : {0u, 160u, 319u}) {
    EXPECT_EQ(picture->at(x, 0)[3], 0) << x;
    EXPECT_EQ(picture->metres(x, 0), 0.0f) << x;
  }
  // New pictures keep coming.
  const int64_t before = stat_of(view, "frames_shown");
  EXPECT_TRUE(frames_until([&] { return stat_of(view, "frames_shown") >= before + 5; }, PATIENCE));
  // Its collision and its walker reach the view.
  EXPECT_TRUE(frames_until(
      [&] {
        return stat_of(view, "entity_lists_in") + stat_of(view, "entity_lists_ignored") > 0 &&
               stat_of(view, "collision_chunks_in") + stat_of(view, "collision_chunks_ignored") > 0;
      },
      PATIENCE));
}

TEST_F(DemoWorldWithDevice, RefusesRequestsAndQuestions) {
  const int64_t query = view->call("query", String("info"));
  const int64_t action = view->call("request_action", int64_t(1), String("jump"),
                                    korvex_godot::engine_testing::packed<PackedFloat32Array>({1, 2, 3}));
  ASSERT_NE(query, 0);
  ASSERT_NE(action, 0);
  Dictionary reply;
  ASSERT_TRUE(frames_until(
      [&] {
        if (reply.is_empty()) reply = view->call("get_query_reply", query);
        return !reply.is_empty() && int64_t(view->call("get_request_result", action)) != -1;
      },
      PATIENCE));
  EXPECT_FALSE(bool(reply["ok"]));
  EXPECT_EQ(String(reply["text"]).utf8(), korvex_demo_world::NO_ANSWERS);
  EXPECT_EQ(int64_t(view->call("get_request_result", action)), 0);
}

TEST_F(DemoWorldWithDevice, EndsWhenTheHostExits) {
  EXPECT_EQ(int64_t(view->call("get_guest_pid")), int64_t(guest.pid()));
  leave();
  auto code = guest.wait_for(PATIENCE);
  ASSERT_TRUE(code.has_value()) << "demo_world kept running after the host exited";
  EXPECT_EQ(*code, 0);
}

// The test guest, live, with its walker and plank, for the questions and the ending.
class MockGuestWithDevice : public SampleGuestsWithDevice {
 protected:
  void SetUp() override {
    SampleGuestsWithDevice::SetUp();
    show("fake.cube");
    start(KORVEX_MOCK_GUEST, {"--game-id", game_, "--no-window", "--npcs", "0,0,-6", "--ramp", "2,0.5,-5"});
  }
};

TEST_F(MockGuestWithDevice, AnswersQuestionsAboutItsSceneThroughTheView) {
  struct Case {
    std::string query;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"classes", true,
       R"({"classes":[{"class":"FakeWalker","count":3,"role":"character","parents":["Character","Pawn","Actor"],)"
       R"("player":false},{"class":"FakeCube","count":1,"role":"pawn","parents":["Pawn","Actor"],"player":true},)"
       R"({"class":"FakePlank","count":1,"role":"actor","parents":["Actor"],"player":false}],"total":3,"cut":false})"},
      {"objects FakePlank", true,
       R"({"class":"FakePlank","objects":[{"name":"Plank","path":"/Fake/Plank","class":"FakePlank",)"
       R"("at":[2,0.5,-5],"distance":2.236068,"player":false}],"total":1,"cut":false})"},
      {"inspect /Fake/Cube", true,
       R"({"name":"Cube","path":"/Fake/Cube","class":"FakeCube","role":"pawn","parents":["Pawn","Actor"],)"
       R"("at":[0,1,-4],"fields":[{"name":"Size","type":"Float","value":1,"owner":"FakeCube"}],"cut":false})"},
      {"inspect cube", false, "no live object cube"},
      {"INFO", false, R"(unknown command "INFO" (mock-guest knows: info, classes, objects, inspect, find))"},
      {"test", false, "mock-guest has no router data to test (it isn't on a kit)"},
  };
  for (const Case& c : cases) {
    Reply reply = ask(c.query);
    EXPECT_EQ(reply.ok, c.ok) << c.query;
    EXPECT_EQ(reply.text, c.text) << c.query;
  }
}

TEST_F(MockGuestWithDevice, EndsWithExitCodeZeroWhenTheHostExits) {
  EXPECT_FALSE(guest.wait_for(0ms).has_value());
  EXPECT_EQ(int64_t(view->call("get_guest_pid")), int64_t(guest.pid()));
  leave();
  auto code = guest.wait_for(PATIENCE);
  ASSERT_TRUE(code.has_value()) << "mock_guest kept running after the host exited";
  EXPECT_EQ(*code, 0);
}

// The entity registry with the test guest's three walkers beside a prop of
// the scene's own: the walkers keep their ids while they move, every signal
// comes after the store changed, and when the view leaves every guest entity
// is signalled gone while the scene's prop stays.
class RegistryWithAGuestWithDevice : public SampleGuestsWithDevice {};

TEST_F(RegistryWithAGuestWithDevice, WalkersKeepTheirIdsAndSignalsFollowTheStore) {
  auto* prop = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("RigidBody3D"));
  ASSERT_NE(prop, nullptr);
  prop->set_name("Crate");
  prop->set_position(Vector3(2, 0, -4));
  tree()->get_root()->add_child(prop);
  auto* registry = Object_cast<Node>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  ASSERT_NE(registry, nullptr);
  tree()->get_root()->add_child(registry);

  std::vector<std::string> events;
  std::vector<bool> found;
  std::set<int64_t> live;
  for (const char* signal : {"entity_appeared", "entity_gone"}) {
    const bool gone = signal == std::string("entity_gone");
    registry->connect(signal, function_callable([&, gone](const std::vector<Variant>& args) {
                        const int64_t id = args.at(0);
                        const std::string source = String(args.at(1)).utf8();
                        events.push_back(std::string(gone ? "gone " : "appeared ") + source);
                        found.push_back(!Dictionary(registry->call("get_entity", id)).is_empty());
                        if (gone)
                          live.erase(id);
                        else
                          live.insert(id);
                        return Variant();
                      }));
  }
  view->set("entities_source", String("walkers"));
  show("fake.cube");
  frames(1);
  EXPECT_EQ(events, (std::vector<std::string>{"appeared korvex"}));

  // Behind the camera, out of the picture.
  start(KORVEX_MOCK_GUEST, {"--game-id", game_, "--no-window", "--npcs", "0,0,30"});
  auto walkers = [&] { return Array(registry->call("get_entities", String("walkers"))); };
  ASSERT_TRUE(frames_until([&] { return walkers().size() == 3; }, PATIENCE));
  Array first = walkers();
  const Vector3 was = Dictionary(first[0])["position"];
  // They move, under the same ids.
  ASSERT_TRUE(frames_until(
      [&] {
        Array now = walkers();
        return now.size() == 3 && Vector3(Dictionary(now[0])["position"]) != was;
      },
      PATIENCE));
  Array later = walkers();
  for (int64_t i = 0; i < 3; ++i) {
    Dictionary a = first[i], b = later[i];
    EXPECT_EQ(int64_t(a["id"]), int64_t(b["id"]));
    EXPECT_EQ(int64_t(a["source_id"]), 101 + i);
    EXPECT_EQ(String(b["kind"]).utf8(), "fake.npc");
    EXPECT_EQ(String(b["display_name"]).utf8(), "Walker " + std::to_string(i + 1));
    EXPECT_EQ(double(b["max_health"]), 20.0);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"appeared korvex", "appeared walkers", "appeared walkers", "appeared walkers"}));

  Dictionary sources = Dictionary(registry->call("get_stats"))["sources"];
  ASSERT_EQ(sources.size(), 2);
  EXPECT_EQ(int64_t(Dictionary(sources["korvex"])["entities"]), 1);
  EXPECT_EQ(int64_t(Dictionary(sources["walkers"])["entities"]), 3);
  EXPECT_GE(int64_t(Dictionary(sources["walkers"])["lists"]), 1);

  // The view leaves: the guest's entities go, the scene's prop stays.
  leave();
  EXPECT_EQ(events.size(), 7u);
  for (size_t i = 4; i < events.size(); ++i) EXPECT_EQ(events[i], "gone walkers");
  EXPECT_EQ(found, std::vector<bool>({true, true, true, true, false, false, false}));
  EXPECT_EQ(live.size(), 1u);
  EXPECT_EQ(Array(registry->call("get_entities", String(""))).size(), 1);
  auto code = guest.wait_for(PATIENCE);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

}  // namespace
