// A KorvexGuestView inside the engine showing the meshes of a guest in
// another process (the mesh_guest helper), frame by frame of the engine's
// main loop; nodes, ArrayMesh surfaces, materials and texture pixels are read
// back from the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "engine_view.hpp"
#include "godot/engine.hpp"
#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "godot/resource.hpp"
#include "korvex/testing/child_process.hpp"

using namespace godot;
using namespace std::chrono_literals;
using korvex_godot::engine_testing::frames_until;
using korvex_testing::ChildProcess;

namespace {

// The view shows a guest only in an engine with a rendering device.
class GuestMeshesOnDisplay : public korvex_godot::engine_testing::GuestViewCase {
 protected:
  GuestMeshesOnDisplay() : GuestViewCase("korvex_meshes") {}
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
