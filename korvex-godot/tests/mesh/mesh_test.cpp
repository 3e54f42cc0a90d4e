// A KorvexGuestView inside the engine showing the meshes of a guest in
// another process (the mesh_guest helper), frame by frame of the engine's
// main loop; nodes, ArrayMesh surfaces, materials and texture pixels are read
// back from the engine. Hostile guests flood the view with meshes and send
// values that can't be drawn: what each frame builds, what the view keeps
// and the engine's own count of its memory are read back frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "godot/resource.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/testing/child_process.hpp"
#include "support/engine_view.hpp"
#include "support/view_signals.hpp"
#include "view/guest_view.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::frames_until;
using korvex_testing::ChildProcess;

namespace {

// The view shows a guest only in an engine with a rendering device.
class GuestMeshesOnDisplay : public korvex_godot::engine_testing::EngineView {
 protected:
  GuestMeshesOnDisplay() : EngineView() {}
  int64_t stat(const char* key) { return int64_t(Dictionary(view->call("get_mesh_stats"))[key]); }
  // The mesh list by mesh id.
  std::map<int64_t, Dictionary> meshes() {
    std::map<int64_t, Dictionary> out;
    Array list = view->call("get_mesh_list");
    for (int64_t i = 0; i < list.size(); ++i) {
      Dictionary d = list[i];
      out[int64_t(d["id"])] = d;
    }
    return out;
  }
  static std::vector<MeshInstance3D*> mesh_children(Node* parent) {
    std::vector<MeshInstance3D*> out;
    for (int64_t i = 0; i < parent->get_child_count(); ++i)
      if (auto* mesh = Object_cast<MeshInstance3D>(parent->get_child(i))) out.push_back(mesh);
    return out;
  }
  // The view's mesh layer as the view holds it; none before its first mesh message.
  const korvex_godot::MeshLayer* layer() {
    auto* instance = static_cast<godot::ExtensionInstance*>(view->_get_extension_instance());
    auto* guest_view = dynamic_cast<korvex_godot::GuestView*>(instance);
    return guest_view ? guest_view->mesh_layer() : nullptr;
  }
  void start_guest(std::vector<std::string> args) {
    args.insert(args.begin(), "fake.cube");
    auto child = ChildProcess::start(KORVEX_MESH_GUEST, args);
    ASSERT_TRUE(child) << (child ? "" : child.error());
    guest = std::move(*child);
  }
  static uint64_t engine_memory() { return OS::get_singleton()->get_static_memory_usage(); }
  static bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
  bool starts_with_connected() const { return status().rfind("Connected to fake.cube", 0) == 0; }
  // The pixels the material of the surface shows.
  static std::vector<uint8_t> albedo(ArrayMesh* mesh, int64_t surface) {
    auto* material = Object_cast<ShaderMaterial>(mesh->surface_get_material(surface).ptr());
    if (!material) return {};
    auto* texture = Object_cast<ImageTexture>(static_cast<Object*>(material->get_shader_parameter("albedo_tex")));
    if (!texture) return {};
    Ref<Image> image = texture->get_image();
    if (image.is_null()) return {};
    std::vector<uint8_t> pixels;
    for (uint8_t byte : image->get_data()) pixels.push_back(byte);
    return pixels;
  }
};

}  // namespace

TEST_F(GuestMeshesOnDisplay, AGuestsMeshesTexturesAndLightsAppearUnderTheView) {
  Dictionary before = view->call("get_mesh_stats");
  for (auto& [key, value] : before.entries()) EXPECT_EQ(int64_t(value), 0) << String(key).utf8();
  auto child = ChildProcess::start(KORVEX_MESH_GUEST, {"fake.cube"});
  ASSERT_TRUE(child) << (child ? "" : child.error());
  guest = std::move(*child);

  ASSERT_TRUE(frames_until([&] { return stat("meshes") == 2 && stat("lights") == 3; })) << status();
  EXPECT_EQ(stat("pose_meshes"), 1);
  EXPECT_EQ(stat("vertices"), 3 + 6 + 6);
  EXPECT_EQ(stat("textures"), 1);
  EXPECT_EQ(stat("parts_in"), 3);
  auto list = meshes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Vector3(list[10]["origin"]), Vector3(1, 2, 3));
  EXPECT_FALSE(bool(list[10]["follows_pose"]));
  EXPECT_EQ(int64_t(list[10]["vertices"]), 9);
  EXPECT_EQ(Vector3(list[11]["origin"]), Vector3(0, 1, 0));
  EXPECT_TRUE(bool(list[11]["follows_pose"]));
  EXPECT_EQ(int64_t(list[11]["vertices"]), 6);

  auto* root = Object_cast<Node3D>(view->find_child("GuestMeshes", false, false));
  ASSERT_NE(root, nullptr);
  auto* follows = Object_cast<Node3D>(root->find_child("FollowsPose", false, false));
  ASSERT_NE(follows, nullptr);
  ASSERT_TRUE(frames_until([&] { return follows->get_position() == Vector3(5, 0, -3); }));
  auto world = mesh_children(root);
  ASSERT_EQ(world.size(), 1u);
  EXPECT_EQ(mesh_children(follows).size(), 1u);
  size_t lights = 0;
  for (int64_t i = 0; i < root->get_child_count(); ++i)
    if (auto* light = Object_cast<OmniLight3D>(root->get_child(i))) {
      ++lights;
      EXPECT_EQ(light->get_color(), Color(0, 1, 0, 1));
      EXPECT_EQ(light->get_param(Light3D::PARAM_RANGE), 8.0f);
    }
  EXPECT_EQ(lights, 3u);

  // The world mesh: a cut-out surface and a blended one, both showing texture 1.
  auto* mesh = Object_cast<ArrayMesh>(world[0]->get_mesh().ptr());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->get_surface_count(), 2);
  EXPECT_NE(mesh->surface_get_material(0).ptr(), mesh->surface_get_material(1).ptr());
  auto pixels = albedo(mesh, 0);
  ASSERT_EQ(pixels.size(), 4u * 2 * 4);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint8_t* p = &pixels[(y * 4 + x) * 4];
      EXPECT_EQ(p[0], x);
      EXPECT_EQ(p[1], y);
      EXPECT_EQ(p[2], 77);
      EXPECT_EQ(p[3], 255);
    }
  EXPECT_EQ(albedo(mesh, 1), pixels);

  // A region update shows within about a second; the character moves the pose meshes.
  view->call("query", "region");
  view->call("query", "move");
  ASSERT_TRUE(frames_until([&] { return albedo(mesh, 0).size() == 32 && albedo(mesh, 0)[4] == 200; }, 5s));
  EXPECT_EQ(albedo(mesh, 0)[0], 0);
  EXPECT_EQ(albedo(mesh, 1)[4], 200);
  ASSERT_TRUE(frames_until([&] { return follows->get_position() == Vector3(8, 0, 8); }));

  view->call("query", "remove");
  ASSERT_TRUE(frames_until([&] { return stat("meshes") == 1; }));
  EXPECT_TRUE(mesh_children(follows).empty());
  EXPECT_EQ(stat("lights"), 3);

  // The guest's process ends: its meshes, lights and textures go; the layer stays.
  view->call("query", "exit");
  ASSERT_TRUE(guest.wait_for(10s).has_value());
  ASSERT_TRUE(frames_until([&] { return status() == "fake.cube stopped"; })) << status();
  EXPECT_EQ(stat("meshes"), 0);
  EXPECT_EQ(stat("lights"), 0);
  EXPECT_EQ(stat("textures"), 0);
  EXPECT_EQ(stat("parts_in"), 4);
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(view->find_child("GuestMeshes", false, false), root);
  EXPECT_EQ(root->get_child_count(), 1);
}

// A guest that floods the view with one-triangle meshes under new ids: each
// frame builds no more than its budget however many wait, the view keeps no
// more meshes than its cap, refuses the rest with one line, and the engine's
// memory grows with the meshes kept, not with those sent: once the view is
// full, the rest of the flood (twice as many meshes) adds less than a quarter
// of what filling it took.
TEST_F(GuestMeshesOnDisplay, AFloodOfMeshesLeavesFramesAndMemoryBounded) {
  const korvex_godot::MeshLimits limits;
  const uint64_t sent = 3 * limits.meshes;
  const uint64_t before = engine_memory();
  start_guest({"flood", std::to_string(sent)});
  size_t most_meshes_built = 0, most_vertices_built = 0, most_waiting = 0;
  int64_t most_kept = 0;
  std::optional<uint64_t> full;  // the engine's memory when the view first kept all it keeps
  int frames_taken = 0;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(frames_until(
      [&] {
        ++frames_taken;
        const korvex_godot::MeshLayer* meshes = layer();
        if (!meshes) return false;
        most_meshes_built = std::max(most_meshes_built, meshes->built_meshes());
        most_vertices_built = std::max(most_vertices_built, meshes->built_vertices());
        most_waiting = std::max(most_waiting, meshes->queued());
        const int64_t kept = stat("meshes");
        most_kept = std::max(most_kept, kept);
        if (!full && kept >= int64_t(limits.meshes)) full = engine_memory();
        return stat("parts_in") == int64_t(sent) && meshes->queued() == 0;
      },
      120s))
      << "parts in: " << stat("parts_in") << ", kept: " << stat("meshes") << "; " << status();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t after = engine_memory();
  // The flood outran what a frame builds, and no frame built more.
  EXPECT_GT(most_waiting, limits.frame_meshes);
  EXPECT_LE(most_meshes_built, limits.frame_meshes);
  EXPECT_LE(most_vertices_built, limits.frame_vertices);
  // The view keeps its cap and refuses the rest, counted, saying so once.
  EXPECT_EQ(most_kept, int64_t(limits.meshes));
  EXPECT_EQ(stat("meshes"), int64_t(limits.meshes));
  EXPECT_EQ(stat("vertices"), int64_t(3 * limits.meshes));
  EXPECT_EQ(layer()->meshes_refused(), sent - limits.meshes);
  const std::string said = korvex_godot::texts::too_many_meshes("fake.cube", limits.meshes, limits.vertices);
  EXPECT_EQ(count_lines(korvex_godot::engine_testing::Kind::WARNING, said), 1u) << ::testing::PrintToString(warnings());
  // Memory: the meshes refused cost the engine next to nothing beside those kept.
  ASSERT_TRUE(full.has_value());
  ASSERT_GT(*full, before) << "the engine counts no memory of its own";
  const int64_t filling = int64_t(*full - before), rest = int64_t(after) - int64_t(*full);
  EXPECT_LE(rest, filling / 4) << "filling the view took " << filling << " bytes, the rest of the flood " << rest;
  std::printf(
      "[ figures  ] %llu meshes sent, %lld kept; %d frames in %.2f s; per frame at most %zu meshes and %zu "
      "vertices built, %zu waiting; the engine's memory: %lld bytes to fill the view, %lld for the rest\n",
      (unsigned long long)sent, (long long)stat("meshes"), frames_taken, seconds, most_meshes_built,
      most_vertices_built, most_waiting, (long long)filling, (long long)rest);
  // The guest still answers: the host's frames kept coming.
  EXPECT_TRUE(starts_with_connected());
}

// A guest whose meshes hold values that can't be drawn (NaN, the infinities,
// 1e38 in a position, a texture coordinate or an origin): none of them
// reaches the engine, each part is counted as refused, and the good mesh sent
// after them is drawn with every value finite.
TEST_F(GuestMeshesOnDisplay, ValuesThatCantBeDrawnNeverReachTheEngine) {
  start_guest({"nonfinite"});
  constexpr int64_t PARTS = 7 + 4 + 1;
  ASSERT_TRUE(frames_until(
      [&] {
        return layer() && stat("parts_in") == PARTS && layer()->queued() == 0 && stat("meshes") > 0 &&
               stat("lights") > 0;
      },
      30s))
      << "parts in: " << stat("parts_in") << "; " << status();
  korvex_godot::engine_testing::frames(2);
  auto list = meshes();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->first, 99);
  EXPECT_EQ(Vector3(list[99]["origin"]), Vector3(1, 2, 3));
  EXPECT_EQ(stat("vertices"), 3);
  EXPECT_EQ(layer()->drawn_vertices(), 3u);
  EXPECT_EQ(layer()->parts_refused(), uint64_t(PARTS - 1));
  EXPECT_EQ(layer()->meshes_refused(), 0u);
  EXPECT_EQ(stat("lights"), 2);
  // Everything under the view's meshes is finite, as the engine holds it.
  auto* root = Object_cast<Node3D>(view->find_child("GuestMeshes", false, false));
  ASSERT_NE(root, nullptr);
  int64_t checked = 0;
  for (int64_t i = 0; i < root->get_child_count(); ++i) {
    auto* node = Object_cast<Node3D>(root->get_child(i));
    if (!node) continue;
    EXPECT_TRUE(finite(node->get_global_transform().origin)) << i;
    if (auto* mesh = Object_cast<MeshInstance3D>(node)) {
      const AABB box = mesh->get_aabb();
      EXPECT_TRUE(finite(box.position) && finite(box.size)) << i;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(starts_with_connected());
}

// What the view makes of a guest's meshes is the game's to reach ("GuestMeshes",
// "FollowsPose", each mesh's node and ArrayMesh, the shared materials and
// textures, the lights), and a game may connect a handler to any of their
// signals, and to the view's: to each signal any of the view's calls sets
// off (the frames that bring a guest's meshes, textures and lights, those
// that bring them anew, a region of a texture uploaded with the character
// moved and a mesh removed, the guest's end), a handler that frees the view,
// or its holder, takes it out of the tree, or calls into it. A view freed
// touches nothing of itself after and the engine goes on; a call into it is
// answered, with what the view holds.
TEST_F(GuestMeshesOnDisplay, AnySignalOfWhatItMadeMayFreeItTakeItOutOrCallIntoItInAnyOfItsCalls) {
  using korvex_godot::engine_testing::HeldView;
  using korvex_godot::engine_testing::ViewCall;
  const auto stat_in = [](HeldView& scene, const char* key) {
    Node* held = scene.view();
    return held ? int64_t(Dictionary(held->call("get_mesh_stats"))[key]) : int64_t(-1);
  };
  const auto started = [](HeldView& scene) {
    scene.holder()->add_child(scene.view());
    scene.start(KORVEX_MESH_GUEST);
  };
  // Until the guest's world is in: both meshes, the lights, the pose meshes at the character.
  const auto world_in = [&](HeldView& scene) {
    return scene.until([&] {
      auto* follows = Object_cast<Node3D>(scene.view()->find_child("FollowsPose", true, false));
      return stat_in(scene, "meshes") == 2 && stat_in(scene, "lights") == 3 && follows &&
             follows->get_position() == Vector3(5, 0, -3);
    });
  };
  const auto shown = [&](HeldView& scene) {
    started(scene);
    ASSERT_TRUE(world_in(scene)) << status_of(scene.view());
    frames(1);
  };
  const std::vector<ViewCall> calls = {
      {"the frames that bring a guest's meshes, textures and lights", started,
       [&](HeldView& scene) {
         world_in(scene);
         frames(1);
       }},
      {"the frames that bring them anew", shown,
       [&](HeldView& scene) {
         scene.view()->call("query", "again");
         scene.until([&] { return stat_in(scene, "parts_in") == 6 && stat_in(scene, "lights") == 3; });
         frames(2);
       }},
      {"a region of a texture uploaded, the character moved and a mesh removed", shown,
       [&](HeldView& scene) {
         const auto started_at = std::chrono::steady_clock::now();
         scene.view()->call("query", "region");
         scene.view()->call("query", "move");
         scene.view()->call("query", "remove");
         // The region goes up a second after the texture did.
         scene.until([&] { return std::chrono::steady_clock::now() - started_at > 1500ms; }, 5s);
       }},
      {"the guest's end", shown,
       [&](HeldView& scene) {
         scene.view()->call("query", "exit");
         scene.until([&] {
           return status_of(scene.view()) == std::string(korvex_godot::engine_testing::SIGNALS_GAME) + " stopped";
         });
         frames(1);
       }},
  };
  // The call into the view: its stats and its list, answered whole.
  bool answered = false;
  korvex_godot::engine_testing::ViewFlip call_in{[&](Node* held) {
                                                   Dictionary stats = held->call("get_mesh_stats");
                                                   const Array list = held->call("get_mesh_list");
                                                   answered =
                                                       stats.size() == 6 && int64_t(stats["meshes"]) == list.size();
                                                 },
                                                 [&](HeldView& scene) {
                                                   EXPECT_TRUE(answered);
                                                   ASSERT_NE(scene.view(), nullptr);
                                                   frames(2);
                                                 }};
  korvex_godot::engine_testing::at_every_signal(calls, call_in);
}
