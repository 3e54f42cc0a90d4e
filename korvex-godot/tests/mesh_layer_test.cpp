// The mesh layer inside the engine, under a node of the engine's scene tree:
// messages in, one `apply` per frame of the engine's main loop, and the nodes,
// ArrayMesh surfaces, shader materials and texture pixels read back from the
// engine (a texture's pixels as its rendering server holds them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "godot/engine.hpp"
#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "in_engine.hpp"
#include "view/mesh_layer.hpp"

using namespace korvex_godot;
using namespace std::chrono_literals;
namespace kp = korvex_protocol;
using godot::Vector2;
using godot::Vector3;

namespace {

kp::MeshVertex vertex(float x, float y, float z, uint32_t normal_glow = 0, uint32_t color = 0xFFFFFFFFu,
                      uint32_t flags = 0) {
  kp::MeshVertex v;
  v.position = {x, y, z};
  v.u = x;
  v.v = y;
  v.color = color;
  v.normal_glow = normal_glow;
  v.flags = flags;
  return v;
}

// `count` vertices making triangles side by side.
std::vector<kp::MeshVertex> strip(size_t count) {
  std::vector<kp::MeshVertex> out;
  for (size_t i = 0; i < count; ++i) out.push_back(vertex(float(i), float(i % 3 == 1), 0));
  return out;
}

kp::MeshPart part(uint64_t mesh, uint64_t update, uint32_t index, uint32_t count, std::vector<kp::MeshVertex> vertices,
                  uint32_t texture = 1, uint32_t flags = 0, kp::MeshAttach attach = kp::MeshAttach::World,
                  kp::Vec3 origin = {0, 0, 0}) {
  kp::MeshPart p;
  p.mesh = mesh;
  p.update_id = update;
  p.part = index;
  p.part_count = count;
  p.texture = texture;
  p.flags = flags;
  p.attach = attach;
  p.origin = origin;
  p.vertices = std::move(vertices);
  return p;
}

kp::MeshTexture texture_message(uint32_t id, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                                uint32_t region_width, uint32_t region_height, uint8_t shade) {
  kp::MeshTexture t;
  t.texture = id;
  t.width = width;
  t.height = height;
  t.x = x;
  t.y = y;
  t.region_width = region_width;
  t.region_height = region_height;
  for (uint64_t i = 0; i < uint64_t(region_width) * region_height; ++i)
    t.texels.push_back({uint32_t(shade) | uint32_t(i & 0xFF) << 8 | 0x7Fu << 16 | 0xFFu << 24});
  return t;
}

kp::MeshLights lights_message(uint64_t mesh, size_t count, kp::Vec3 at = {0, 0, 0}) {
  kp::MeshLights l;
  l.mesh = mesh;
  l.light_count = uint32_t(count);
  for (size_t i = 0; i < count; ++i) {
    kp::MeshLight light;
    light.position = {at.x + float(i), at.y, at.z};
    light.color = 0x00FF8000u;
    light.range = 10;
    light.energy = 2;
    l.lights.push_back(light);
  }
  return l;
}

// A packed array's items.
template <class Packed>
auto items(const Packed& packed) {
  std::vector<std::decay_t<decltype(packed[0])>> out;
  for (const auto& item : packed) out.push_back(item);
  return out;
}

// A normal as the engine keeps it: each component within 1e-4 (packed into 16 bits).
void expect_close(const Vector3& got, const Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-4);
  EXPECT_NEAR(got.y, want.y, 1e-4);
  EXPECT_NEAR(got.z, want.z, 1e-4);
}

class Meshes : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    view = new godot::Node3D;
    view->set_name("View");
    korvex_godot::engine_testing::tree()->get_root()->add_child(view);
    layer = std::make_unique<MeshLayer>(view);
  }
  void TearDown() override {
    layer.reset();
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    InEngine::TearDown();
  }
  // One frame: the layer applies, then the engine runs a frame of its main
  // loop (and frees what was queued).
  void frame(MeshLayer::Instant at) {
    EXPECT_TRUE(layer->apply(view, at));
    korvex_godot::engine_testing::frames(1);
  }
  void frame() { frame(t0); }
  int64_t stat(const char* key) { return int64_t(layer->stats()[key]); }
  godot::ArrayMesh* array_mesh(uint64_t id) {
    auto* node = layer->mesh_node(id);
    return node ? godot::Object_cast<godot::ArrayMesh>(node->get_mesh().ptr()) : nullptr;
  }
  // The pixels the engine shows for a texture: the image its rendering server holds.
  std::vector<uint8_t> shown(uint32_t id) {
    auto* texture = layer->texture(id);
    if (!texture) return {};
    godot::Ref<godot::Image> image = texture->get_image();
    if (image.is_null()) return {};
    std::vector<uint8_t> pixels;
    for (uint8_t byte : image->get_data()) pixels.push_back(byte);
    return pixels;
  }

  // The layer anew, with `limits`.
  void limit(MeshLimits limits) {
    layer.reset();
    korvex_godot::engine_testing::frames(1);
    layer = std::make_unique<MeshLayer>(view, limits);
  }
  // The ids of the meshes with a node, in order.
  std::vector<int64_t> mesh_ids() {
    std::vector<int64_t> ids;
    godot::Array list = layer->mesh_list();
    for (int64_t i = 0; i < list.size(); ++i) ids.push_back(int64_t(godot::Dictionary(list[i])["id"]));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  MeshLayer::Instant t0 = MeshLayer::Clock::time_point(100s);
  godot::Node3D* view = nullptr;
  std::unique_ptr<MeshLayer> layer;
};

}  // namespace

TEST_F(Meshes, TheLayerMakesItsNodesAndBothShaders) {
  EXPECT_EQ(CUTOUT_SHADER.size(), 446u);
  EXPECT_EQ(BLEND_SHADER.size(), 369u);
  EXPECT_EQ(layer->shader(0)->get_code().utf8(), std::string(CUTOUT_SHADER));
  EXPECT_EQ(layer->shader(1)->get_code().utf8(), std::string(BLEND_SHADER));
  // The nodes come with the layer's first frame, once, there to stay.
  EXPECT_EQ(view->find_child("GuestMeshes", false, false), nullptr);
  frame();
  frame();
  EXPECT_EQ(view->get_child_count(), 1);
  ASSERT_NE(layer->root(), nullptr);
  EXPECT_EQ(layer->root()->get_name(), "GuestMeshes");
  EXPECT_EQ(layer->root()->get_parent(), view);
  ASSERT_NE(layer->follows(), nullptr);
  EXPECT_EQ(layer->follows()->get_name(), "FollowsPose");
  EXPECT_EQ(layer->follows()->get_parent(), layer->root());
  EXPECT_EQ(godot::Dictionary(layer->stats()), MeshLayer::empty_stats());
}

TEST_F(Meshes, OnlyWholeTrianglesAreDrawn) {
  struct Case {
    size_t vertices;
    int64_t drawn, surfaces;
  };
  const Case cases[] = {{7, 6, 1}, {2, 0, 0}, {3, 3, 1}, {0, 0, 0}, {8, 6, 1}};
  uint64_t id = 0;
  for (const Case& c : cases) {
    layer->take_part(part(++id, 1, 0, 1, strip(c.vertices)));
    frame();
    godot::ArrayMesh* mesh = array_mesh(id);
    ASSERT_NE(mesh, nullptr) << c.vertices;
    EXPECT_EQ(mesh->get_surface_count(), c.surfaces) << c.vertices;
    if (c.surfaces == 1) {
      EXPECT_EQ(mesh->surface_get_array_len(0), c.drawn);
    }
    godot::Array list = layer->mesh_list();
    bool found = false;
    for (int64_t i = 0; i < list.size(); ++i) {
      godot::Dictionary d = list[i];
      if (int64_t(d["id"]) != int64_t(id)) continue;
      found = true;
      EXPECT_EQ(int64_t(d["vertices"]), c.drawn) << c.vertices;
    }
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(stat("meshes"), 5);
  EXPECT_EQ(stat("vertices"), 6 + 3 + 6);
  EXPECT_EQ(stat("parts_in"), 5);
}

TEST_F(Meshes, VerticesAreConvertedInTheOrderACB) {
  // a carries glow 128 and no normal, b the normal (127, 0, 0), c a cut-out flag.
  const kp::MeshVertex a = vertex(0, 0, 0, 0x80000000u, 0x80FF4020u);
  const kp::MeshVertex b = vertex(1, 0, 0, 0x0000007Fu, 0xFF0000FFu);
  const kp::MeshVertex c = vertex(0, 1, 0, 0, 0xFFFFFFFFu, kp::VERTEX_CUTOUT);
  layer->take_part(part(1, 1, 0, 1, {a, b, c}));
  frame();
  godot::ArrayMesh* mesh = array_mesh(1);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->get_surface_count(), 1);
  EXPECT_EQ(mesh->surface_get_primitive_type(0), godot::Mesh::PRIMITIVE_TRIANGLES);
  godot::Array arrays = mesh->surface_get_arrays(0);
  ASSERT_EQ(arrays.size(), godot::Mesh::ARRAY_MAX);
  const auto positions = items(godot::PackedVector3Array(arrays[godot::Mesh::ARRAY_VERTEX]));
  const auto normals = items(godot::PackedVector3Array(arrays[godot::Mesh::ARRAY_NORMAL]));
  const auto uv = items(godot::PackedVector2Array(arrays[godot::Mesh::ARRAY_TEX_UV]));
  const auto uv2 = items(godot::PackedVector2Array(arrays[godot::Mesh::ARRAY_TEX_UV2]));
  const auto colors = items(godot::PackedColorArray(arrays[godot::Mesh::ARRAY_COLOR]));
  EXPECT_EQ(positions, (std::vector<Vector3>{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}));
  EXPECT_EQ(uv, (std::vector<Vector2>{{0, 0}, {0, 1}, {1, 0}}));
  // The face normal of (a, b, c) as the guest wound it: (b - a) x (c - a),
  // as the engine keeps normals: packed into 16 bits a component.
  const std::vector<Vector3> want_normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
  ASSERT_EQ(normals.size(), want_normals.size());
  for (size_t i = 0; i < normals.size(); ++i) expect_close(normals[i], want_normals[i]);
  EXPECT_EQ(uv2, (std::vector<Vector2>{{128.0f / 255.0f, 0}, {0, 1}, {0, 0}}));
  EXPECT_EQ(colors[0], godot::Color(32 / 255.0f, 64 / 255.0f, 1.0f, 128 / 255.0f));
  EXPECT_EQ(colors[2], godot::Color(1.0f, 0.0f, 0.0f, 1.0f));
  // No index and no custom data; tangents the engine makes itself for a
  // surface with normals.
  for (int slot : {godot::Mesh::ARRAY_CUSTOM0, godot::Mesh::ARRAY_INDEX})
    EXPECT_EQ(arrays[slot].get_type(), godot::Variant::NIL) << slot;
}

TEST_F(Meshes, FaceNormalsOfOddTriangles) {
  struct Case {
    kp::Vec3 a, b, c;
    Vector3 normal;
  };
  const Case cases[] = {
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 1, 0}},            // three equal positions
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},            // on one line
      {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}, {0, 1, 0}},            // lying flat, facing up
      {{0, 0, 0}, {1e-30f, 0, 0}, {0, 1e-30f, 0}, {0, 0, 1}},  // tiny, still of unit length
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    layer->take_part(
        part(++id, 1, 0, 1, {vertex(c.a.x, c.a.y, c.a.z), vertex(c.b.x, c.b.y, c.b.z), vertex(c.c.x, c.c.y, c.c.z)}));
    frame();
    ASSERT_NE(array_mesh(id), nullptr);
    const auto normals =
        items(godot::PackedVector3Array(array_mesh(id)->surface_get_arrays(0)[godot::Mesh::ARRAY_NORMAL]));
    for (const Vector3& n : normals) {
      SCOPED_TRACE(id);
      expect_close(n, c.normal);
    }
  }
}

TEST_F(Meshes, MaterialsAreSharedPerTextureAndVariant) {
  layer->put_texture(texture_message(5, 2, 2, 0, 0, 2, 2, 9), t0);
  layer->take_part(part(1, 1, 0, 3, strip(3), 5, 0));
  layer->take_part(part(1, 1, 1, 3, strip(3), 5, 1));
  layer->take_part(part(1, 1, 2, 3, strip(3), 5, 0 | 2));  // other flag bits mean nothing
  layer->take_part(part(2, 1, 0, 1, strip(3), 6, 1));      // a texture not sent yet
  frame();
  godot::ArrayMesh* mesh = array_mesh(1);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->get_surface_count(), 3);
  auto* cutout = layer->material(5, 0);
  auto* blend = layer->material(5, 1);
  ASSERT_NE(cutout, nullptr);
  ASSERT_NE(blend, nullptr);
  EXPECT_EQ(mesh->surface_get_material(0).ptr(), cutout);
  EXPECT_EQ(mesh->surface_get_material(1).ptr(), blend);
  EXPECT_EQ(mesh->surface_get_material(2).ptr(), cutout);
  EXPECT_EQ(cutout->get_shader().ptr(), layer->shader(0).ptr());
  EXPECT_EQ(blend->get_shader().ptr(), layer->shader(1).ptr());
  EXPECT_EQ(static_cast<godot::Object*>(cutout->get_shader_parameter("albedo_tex")), layer->texture(5));
  EXPECT_EQ(static_cast<godot::Object*>(blend->get_shader_parameter("albedo_tex")), layer->texture(5));

  // Texture 6 arrives later, whole: the material made without it shows it at once.
  auto* waiting = layer->material(6, 1);
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->get_shader_parameter("albedo_tex").get_type(), godot::Variant::NIL);
  layer->put_texture(texture_message(6, 1, 1, 0, 0, 1, 1, 1), t0);
  EXPECT_EQ(static_cast<godot::Object*>(waiting->get_shader_parameter("albedo_tex")), layer->texture(6));
  // A whole image of texture 5 replaces the texture of both variants.
  layer->put_texture(texture_message(5, 3, 1, 0, 0, 3, 1, 7), t0);
  EXPECT_EQ(static_cast<godot::Object*>(cutout->get_shader_parameter("albedo_tex")), layer->texture(5));
  EXPECT_EQ(static_cast<godot::Object*>(blend->get_shader_parameter("albedo_tex")), layer->texture(5));
  EXPECT_EQ(shown(5).size(), 3u * 4);
  EXPECT_EQ(shown(5)[0], 7);
}

TEST_F(Meshes, TexturesOutOfRangeAreIgnored) {
  struct Case {
    const char* what;
    kp::MeshTexture message;
    bool kept;
  };
  kp::MeshTexture short_of_texels = texture_message(1, 2, 2, 0, 0, 2, 2, 0);
  short_of_texels.texels.pop_back();
  kp::MeshTexture overflowing = texture_message(1, 2, 2, 0, 0, 1, 1, 0);
  overflowing.x = 0xFFFFFFFFu;
  overflowing.region_width = 2;
  kp::MeshTexture empty_region = texture_message(1, 2, 2, 0, 0, 0, 0, 0);
  const Case cases[] = {
      {"width 16385", texture_message(1, 16385, 1, 0, 0, 1, 1, 0), false},
      {"height 0", texture_message(1, 1, 0, 0, 0, 1, 1, 0), false},
      {"x + region width past the width", texture_message(1, 4, 4, 3, 0, 2, 1, 0), false},
      {"y + region height past the height", texture_message(1, 4, 4, 0, 3, 1, 2, 0), false},
      {"x + region width overflowing", overflowing, false},
      {"one texel short", short_of_texels, false},
      {"an empty region", empty_region, false},
      {"width 16384, a region of it", texture_message(1, 16384, 1, 16383, 0, 1, 1, 0), false},  // no entry yet
      {"a whole 2 x 2", texture_message(1, 2, 2, 0, 0, 2, 2, 0), true},
  };
  for (const Case& c : cases) {
    MeshLayer fresh(view);
    fresh.put_texture(c.message, t0);
    EXPECT_EQ(fresh.texture(1) != nullptr, c.kept) << c.what;
    EXPECT_EQ(int64_t(fresh.stats()["textures"]), c.kept ? 1 : 0) << c.what;
  }
}

// The headless engine's textures keep the image they were made with and take
// no updates: region uploads are read back from an engine with a rendering
// device.
using MeshesOnDisplay = Meshes;

TEST_F(MeshesOnDisplay, RegionUpdatesReachTheScreenAtMostOnceASecond) {
  layer->put_texture(texture_message(3, 4, 4, 0, 0, 4, 4, 10), t0);
  godot::ImageTexture* texture = layer->texture(3);
  ASSERT_NE(texture, nullptr);
  const godot::RID rid = texture->get_rid();
  EXPECT_EQ(shown(3)[0], 10);  // a whole image is visible at once
  auto pixel = [&](uint32_t x, uint32_t y) { return shown(3)[(y * 4 + x) * 4]; };

  layer->put_texture(texture_message(3, 4, 4, 1, 1, 2, 2, 20), t0 + 200ms);
  layer->put_texture(texture_message(3, 4, 4, 3, 3, 1, 1, 30), t0 + 300ms);
  frame(t0 + 500ms);
  EXPECT_EQ(pixel(1, 1), 10);  // nothing uploaded yet
  EXPECT_EQ(pixel(3, 3), 10);
  frame(t0 + 1s);
  // Both regions arrive in one upload; the texture object and the engine's
  // texture behind it stay the same.
  EXPECT_EQ(layer->texture(3), texture);
  EXPECT_EQ(texture->get_rid(), rid);
  EXPECT_EQ(pixel(0, 0), 10);
  EXPECT_EQ(pixel(1, 1), 20);
  EXPECT_EQ(pixel(2, 2), 20);
  EXPECT_EQ(pixel(3, 2), 10);
  EXPECT_EQ(pixel(3, 3), 30);
  EXPECT_EQ(shown(3)[(2 * 4 + 2) * 4 + 1], 3);  // the region's own texel order

  // The next region waits for a whole second after that upload.
  layer->put_texture(texture_message(3, 4, 4, 0, 0, 1, 1, 40), t0 + 1100ms);
  frame(t0 + 1900ms);
  EXPECT_EQ(pixel(0, 0), 10);
  frame(t0 + 2s);
  EXPECT_EQ(pixel(0, 0), 40);
  EXPECT_EQ(texture->get_rid(), rid);

  // Regions for a texture of another size, or for an unknown one, are dropped.
  layer->put_texture(texture_message(3, 8, 8, 0, 0, 1, 1, 50), t0 + 3s);
  layer->put_texture(texture_message(4, 4, 4, 0, 0, 1, 1, 50), t0 + 3s);
  frame(t0 + 5s);
  EXPECT_EQ(pixel(0, 0), 40);
  EXPECT_EQ(shown(3).size(), 4u * 4 * 4);
  EXPECT_EQ(layer->texture(4), nullptr);
}

TEST_F(Meshes, APartCountOfZeroRemovesTheMeshItsNodeAndItsLights) {
  layer->take_part(part(9, 1, 0, 1, strip(3)));
  layer->take_lights(lights_message(9, 2));
  frame();
  godot::ObjectID node = layer->mesh_node(9)->get_instance_id();
  ASSERT_EQ(layer->light_nodes(9).size(), 2u);
  godot::ObjectID light = layer->light_nodes(9)[0]->get_instance_id();

  layer->take_part(part(9, 2, 0, 0, {}));
  EXPECT_NE(layer->mesh_node(9), nullptr);  // until the next frame
  frame();
  EXPECT_EQ(layer->mesh_node(9), nullptr);
  EXPECT_EQ(godot::ObjectDB::get_instance(node), nullptr);
  EXPECT_EQ(godot::ObjectDB::get_instance(light), nullptr);
  EXPECT_EQ(stat("meshes"), 0);
  EXPECT_EQ(stat("lights"), 0);
  EXPECT_EQ(layer->mesh_list().size(), 0);
}

TEST_F(Meshes, AClearFollowedByNewPartsInOneFrame) {
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  layer->take_part(part(2, 1, 0, 1, strip(3)));
  layer->take_part(part(4, 1, 0, 2, strip(3)));  // half a mesh, forgotten by the Clear
  frame();
  godot::ObjectID old_one = layer->mesh_node(1)->get_instance_id();
  layer->take_part(part(1, 2, 0, 1, strip(6)));  // replaced before the Clear: goes too
  layer->take_lights(lights_message(2, 1));      // before the Clear: dropped
  layer->take_clear();
  layer->take_part(part(3, 1, 0, 1, strip(3)));
  layer->take_part(part(1, 1, 0, 1, strip(9)));  // the Clear forgot update 2
  layer->take_part(part(4, 1, 1, 2, strip(3)));
  frame();
  EXPECT_EQ(godot::ObjectDB::get_instance(old_one), nullptr);
  EXPECT_EQ(layer->mesh_node(2), nullptr);
  EXPECT_EQ(layer->mesh_node(4), nullptr);
  ASSERT_NE(layer->mesh_node(3), nullptr);
  ASSERT_NE(layer->mesh_node(1), nullptr);
  EXPECT_EQ(array_mesh(1)->surface_get_array_len(0), 9);
  EXPECT_EQ(stat("meshes"), 2);
  EXPECT_EQ(stat("lights"), 0);
}

TEST_F(Meshes, LightsStayWithinTheBudget) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, size_t>> lights;
    std::vector<size_t> made;
  };
  const Case cases[] = {
      {"50 lights for one mesh", {{1, 50}}, {48, 0}},
      {"40 and 20", {{1, 40}, {2, 20}}, {40, 8}},
      {"48 and more", {{1, 48}, {2, 1}}, {48, 0}},
      {"for a mesh without a node", {{7, 3}}, {0, 0}},
  };
  for (const Case& c : cases) {
    layer->reset();
    layer->take_part(part(1, 1, 0, 1, strip(3)));
    layer->take_part(part(2, 1, 0, 1, strip(3)));
    for (auto& [mesh, count] : c.lights) layer->take_lights(lights_message(mesh, count));
    frame();
    EXPECT_EQ(layer->light_nodes(1).size(), c.made[0]) << c.what;
    EXPECT_EQ(layer->light_nodes(2).size(), c.made[1]) << c.what;
    EXPECT_EQ(stat("lights"), int64_t(c.made[0] + c.made[1])) << c.what;
  }
  // New lights for mesh 1 replace its old ones, which free the budget first.
  layer->reset();
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  layer->take_lights(lights_message(1, 48));
  frame();
  auto before = layer->light_nodes(1);
  ASSERT_EQ(before.size(), 48u);
  godot::ObjectID old_light = before[0]->get_instance_id();
  layer->take_lights(lights_message(1, 30));
  frame();
  EXPECT_EQ(layer->light_nodes(1).size(), 30u);
  EXPECT_EQ(godot::ObjectDB::get_instance(old_light), nullptr);
  EXPECT_EQ(layer->root()->get_child_count(), 1 + 1 + 30);  // FollowsPose, the mesh and its lights
}

TEST_F(Meshes, LightParameters) {
  struct Case {
    float range, energy, want_range, want_energy;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {10, 2, 10, 2}, {100, 20, 64, 16}, {-1, -5, 0, 0}, {nan, nan, 0, 0}, {inf, inf, 64, 16},
  };
  layer->take_part(part(1, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {10, 20, 30}));
  kp::MeshLights message = lights_message(1, std::size(cases), {1, 2, 3});
  for (size_t i = 0; i < std::size(cases); ++i) {
    message.lights[i].range = cases[i].range;
    message.lights[i].energy = cases[i].energy;
  }
  message.lights[0].color = 0xAB336699u;  // the highest byte is not used
  layer->take_lights(message);
  frame();
  auto lights = layer->light_nodes(1);
  ASSERT_EQ(lights.size(), std::size(cases));
  for (size_t i = 0; i < lights.size(); ++i) {
    EXPECT_EQ(lights[i]->get_param(godot::Light3D::PARAM_RANGE), cases[i].want_range) << i;
    EXPECT_EQ(lights[i]->get_param(godot::Light3D::PARAM_ENERGY), cases[i].want_energy) << i;
    EXPECT_FALSE(lights[i]->has_shadow());
    EXPECT_EQ(lights[i]->get_parent(), layer->root());
    EXPECT_EQ(lights[i]->get_position(), Vector3(11 + float(i), 22, 33));
  }
  EXPECT_EQ(lights[0]->get_color(), godot::Color(0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f));
}

TEST_F(Meshes, AttachmentDecidesTheParentAndAChangeDropsTheLights) {
  layer->take_part(part(1, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {1, 2, 3}));
  layer->take_lights(lights_message(1, 2));
  frame();
  godot::MeshInstance3D* world = layer->mesh_node(1);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->get_parent(), layer->root());
  EXPECT_EQ(world->get_position(), Vector3(1, 2, 3));

  // The same attachment: the node stays, gets the new mesh and origin, and keeps its lights.
  layer->take_part(part(1, 2, 0, 1, strip(6), 1, 0, kp::MeshAttach::World, {4, 5, 6}));
  frame();
  EXPECT_EQ(layer->mesh_node(1), world);
  EXPECT_EQ(world->get_position(), Vector3(4, 5, 6));
  EXPECT_EQ(array_mesh(1)->surface_get_array_len(0), 6);
  EXPECT_EQ(layer->light_nodes(1).size(), 2u);

  // To the pose: a new node under FollowsPose, and the lights go.
  const godot::ObjectID old_node = world->get_instance_id();
  layer->take_part(part(1, 3, 0, 1, strip(3), 1, 0, kp::MeshAttach::Pose, {0, 1, 0}));
  frame();
  godot::MeshInstance3D* posed = layer->mesh_node(1);
  ASSERT_NE(posed, nullptr);
  EXPECT_EQ(godot::ObjectDB::get_instance(old_node), nullptr);
  EXPECT_EQ(posed->get_parent(), layer->follows());
  EXPECT_TRUE(layer->light_nodes(1).empty());
  EXPECT_EQ(stat("pose_meshes"), 1);
  godot::Dictionary entry = layer->mesh_list()[0];
  EXPECT_TRUE(bool(entry["follows_pose"]));
  EXPECT_EQ(Vector3(entry["origin"]), Vector3(0, 1, 0));

  // Any attach value but Pose counts as the world.
  layer->take_part(part(1, 4, 0, 1, strip(3), 1, 0, kp::MeshAttach(7), {0, 0, 0}));
  frame();
  EXPECT_EQ(layer->mesh_node(1)->get_parent(), layer->root());
}

TEST_F(Meshes, LightsOfAPoseMeshHangUnderGuestMeshesAndStayPut) {
  layer->take_part(part(1, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::Pose, {0, 2, 0}));
  layer->take_lights(lights_message(1, 1, {1, 0, 0}));
  EXPECT_TRUE(layer->follow_pose(view, Vector3(100, 0, 100)));
  frame();
  auto lights = layer->light_nodes(1);
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_EQ(lights[0]->get_parent(), layer->root());
  EXPECT_EQ(lights[0]->get_position(), Vector3(1, 2, 0));
  EXPECT_TRUE(layer->follow_pose(view, Vector3(-5, 0, 7)));
  frame();
  EXPECT_EQ(layer->follows()->get_position(), Vector3(-5, 0, 7));
  EXPECT_EQ(layer->follows()->get_global_transform().origin, Vector3(-5, 0, 7));
  EXPECT_EQ(lights[0]->get_global_transform().origin, Vector3(1, 2, 0));
  EXPECT_EQ(layer->mesh_node(1)->get_global_transform().origin, Vector3(-5, 2, 7));
}

TEST_F(Meshes, ResetForgetsTheGuestButKeepsTheLayer) {
  layer->put_texture(texture_message(1, 1, 1, 0, 0, 1, 1, 1), t0);
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  layer->take_part(part(2, 1, 0, 2, strip(3)));  // half of mesh 2
  layer->take_lights(lights_message(1, 1));
  frame();
  layer->take_part(part(3, 1, 0, 1, strip(3)));  // queued, not applied
  layer->take_lights(lights_message(1, 3));
  godot::Node3D* root = layer->root();
  layer->reset();
  frame();
  EXPECT_EQ(layer->root(), root);
  EXPECT_NE(layer->follows(), nullptr);
  EXPECT_EQ(layer->mesh_node(1), nullptr);
  EXPECT_EQ(layer->mesh_node(3), nullptr);
  EXPECT_EQ(layer->texture(1), nullptr);
  EXPECT_EQ(layer->material(1, 0), nullptr);
  EXPECT_EQ(stat("lights"), 0);
  EXPECT_EQ(stat("textures"), 0);
  EXPECT_EQ(stat("parts_in"), 3);
  EXPECT_EQ(root->get_child_count(), 1);  // FollowsPose only
  // The second half of mesh 2 finds nothing to complete.
  layer->take_part(part(2, 1, 1, 2, strip(3)));
  frame();
  EXPECT_EQ(layer->mesh_node(2), nullptr);
}

TEST_F(Meshes, AGuestCannotGrowTexturesAndMaterialsWithoutBound) {
  for (uint32_t id = 0; id < MeshLayer::MAX_TEXTURES + 10; ++id)
    layer->put_texture(texture_message(id, 1, 1, 0, 0, 1, 1, 0), t0);
  EXPECT_EQ(stat("textures"), int64_t(MeshLayer::MAX_TEXTURES));
  EXPECT_EQ(layer->texture(uint32_t(MeshLayer::MAX_TEXTURES)), nullptr);
  // A known texture can still be replaced.
  layer->put_texture(texture_message(0, 2, 1, 0, 0, 2, 1, 5), t0);
  EXPECT_EQ(shown(0).size(), 8u);

  // Surfaces naming ever new textures: the shared materials stop growing, and
  // every surface still gets a material of the right shader.
  const uint32_t parts = 256;
  const uint64_t meshes = (MeshLayer::MAX_MATERIALS + parts - 1) / parts + 1;
  uint32_t texture = 100000;
  for (uint64_t m = 0; m < meshes; ++m)
    for (uint32_t p = 0; p < parts; ++p) layer->take_part(part(m, 1, p, parts, strip(3), texture++, 1));
  frame();
  godot::ArrayMesh* last = array_mesh(meshes - 1);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->get_surface_count(), int64_t(parts));
  auto* material = godot::Object_cast<godot::ShaderMaterial>(last->surface_get_material(parts - 1).ptr());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->get_shader().ptr(), layer->shader(1).ptr());
  EXPECT_EQ(layer->material(texture - 1, 1), nullptr);
  EXPECT_NE(layer->material(100000, 1), nullptr);
}

TEST_F(Meshes, NodesFreedByTheProjectAreNotTouched) {
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  frame();
  layer->root()->queue_free();
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(layer->root(), nullptr);
  layer->take_part(part(1, 2, 0, 1, strip(3)));
  layer->take_part(part(2, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::Pose));
  layer->take_lights(lights_message(2, 1));
  EXPECT_TRUE(layer->follow_pose(view, Vector3(1, 1, 1)));
  frame();
  EXPECT_EQ(layer->mesh_list().size(), 0);
  EXPECT_EQ(stat("meshes"), 0);
  layer->reset();
}

// A view keeps a bounded number of meshes and vertices: a mesh beyond them is
// refused and counted (a replacement of a kept mesh counts its own vertices
// only), and a mesh removed makes room again.
TEST_F(Meshes, AViewKeepsABoundedNumberOfMeshesAndVertices) {
  limit({.meshes = 3, .vertices = 12, .frame_meshes = 64, .frame_vertices = 65536});
  struct Step {
    const char* what;
    std::vector<kp::MeshPart> parts;
    std::vector<int64_t> kept;
    int64_t vertices;
    uint64_t refused;
  };
  Step steps[] = {
      {"three meshes",
       {part(1, 1, 0, 1, strip(3)), part(2, 1, 0, 1, strip(3)), part(3, 1, 0, 1, strip(3))},
       {1, 2, 3},
       9,
       0},
      {"a fourth", {part(4, 1, 0, 1, strip(3))}, {1, 2, 3}, 9, 1},
      {"a kept one grows within the vertices", {part(2, 2, 0, 1, strip(6))}, {1, 2, 3}, 12, 1},
      {"and past them", {part(3, 2, 0, 1, strip(6))}, {1, 2, 3}, 12, 2},
      {"one removed, another made", {part(1, 3, 0, 0, {}), part(5, 1, 0, 1, strip(3))}, {2, 3, 5}, 12, 2},
      {"a new one past the vertices", {part(1, 4, 0, 1, strip(3)), part(2, 3, 0, 0, {})}, {3, 5}, 6, 3},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (auto& p : step.parts) layer->take_part(std::move(p));
    frame();
    EXPECT_EQ(mesh_ids(), step.kept);
    EXPECT_EQ(stat("vertices"), step.vertices);
    EXPECT_EQ(layer->drawn_vertices(), uint64_t(step.vertices));
    EXPECT_EQ(layer->meshes_refused(), step.refused);
  }
  // The count outlives a reset, as the guest's meshes don't.
  layer->reset();
  frame();
  EXPECT_EQ(layer->drawn_vertices(), 0u);
  EXPECT_EQ(layer->meshes_refused(), 3u);
}

// A frame builds a bounded number of meshes and vertices, in the order the
// meshes came; the rest waits for the next frames, where a newer update of a
// waiting mesh takes its place. A mesh larger than a frame's vertices is
// built alone.
TEST_F(Meshes, AFrameBuildsABoundedAmountAndTheRestWaits) {
  limit({.meshes = 100, .vertices = 1000, .frame_meshes = 3, .frame_vertices = 12});
  for (uint64_t id = 1; id <= 7; ++id) layer->take_part(part(id, 1, 0, 1, strip(3)));
  layer->take_part(part(8, 1, 0, 1, strip(30)));
  layer->take_part(part(9, 1, 0, 1, strip(6)));
  struct Step {
    std::vector<int64_t> kept;
    size_t built_meshes, built_vertices, waiting;
  };
  const Step steps[] = {
      {{1, 2, 3}, 3, 9, 6},
      {{1, 2, 3, 4, 5}, 2, 12, 4},       // mesh 5 grew to 9 vertices while it waited
      {{1, 2, 3, 4, 5, 6, 7}, 2, 6, 2},  // mesh 8 doesn't fit beside them
      {{1, 2, 3, 4, 5, 6, 7, 8}, 1, 30, 1},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 6, 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (i == 1) layer->take_part(part(5, 2, 0, 1, strip(9)));  // waiting: replaced where it stands
    frame();
    EXPECT_EQ(mesh_ids(), steps[i].kept);
    EXPECT_EQ(layer->built_meshes(), steps[i].built_meshes);
    EXPECT_EQ(layer->built_vertices(), steps[i].built_vertices);
    EXPECT_EQ(layer->queued(), steps[i].waiting);
  }
  EXPECT_EQ(array_mesh(5)->surface_get_array_len(0), 9);
  // A removal waits behind the meshes before it; a Clear goes first and drops what waited.
  for (uint64_t id = 10; id <= 14; ++id) layer->take_part(part(id, 1, 0, 1, strip(3)));
  layer->take_part(part(1, 2, 0, 0, {}));
  frame();
  EXPECT_NE(layer->mesh_node(1), nullptr);
  EXPECT_EQ(layer->queued(), 3u);
  layer->take_clear();
  layer->take_part(part(20, 1, 0, 1, strip(3)));
  frame();
  EXPECT_EQ(mesh_ids(), std::vector<int64_t>{20});
  EXPECT_EQ(layer->queued(), 0u);
  EXPECT_EQ(layer->meshes_refused(), 0u);
}

// Lights that came with a mesh that waits for a later frame are made with it
// (and a change of attachment still drops the lights of the node before).
TEST_F(Meshes, LightsWaitWithTheirMesh) {
  limit({.meshes = 100, .vertices = 1000, .frame_meshes = 1, .frame_vertices = 100});
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  layer->take_part(part(2, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {5, 0, 0}));
  layer->take_lights(lights_message(2, 2));
  layer->take_lights(lights_message(3, 1));  // for a mesh that never comes
  frame();
  EXPECT_EQ(layer->mesh_node(2), nullptr);
  EXPECT_TRUE(layer->light_nodes(2).empty());
  frame();
  auto made = layer->light_nodes(2);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->get_position(), Vector3(5, 0, 0));
  EXPECT_EQ(stat("lights"), 2);
  // Mesh 2 moves to the pose behind mesh 1's update, with new lights: those
  // wait for the new node, the old ones go with the old node.
  layer->take_part(part(1, 2, 0, 1, strip(3)));
  layer->take_part(part(2, 2, 0, 1, strip(3), 1, 0, kp::MeshAttach::Pose, {0, 1, 0}));
  layer->take_lights(lights_message(2, 3));
  frame();
  EXPECT_EQ(layer->light_nodes(2).size(), 2u);
  frame();
  EXPECT_EQ(layer->mesh_node(2)->get_parent(), layer->follows());
  EXPECT_EQ(layer->light_nodes(2).size(), 3u);
  EXPECT_EQ(stat("lights"), 3);
}

// A frame may end after any of the layer's steps (a script there took the
// view out of the tree): it goes no further, and what is left waits for the
// next frame, which makes it; the lights of a mesh whose lights were being
// added are made anew, none twice, and those added whole stay.
TEST_F(Meshes, AFrameEndedAfterAStepLeavesTheRestForTheNext) {
  // The lights under "GuestMeshes", by id.
  const auto lights_added = [&] {
    std::set<godot::ObjectID> lights;
    for (int64_t i = 0; i < layer->root()->get_child_count(); ++i)
      if (auto* light = godot::Object_cast<godot::OmniLight3D>(layer->root()->get_child(i)))
        lights.insert(light->get_instance_id());
    return lights;
  };
  struct Row {
    const char* what;
    std::function<bool()> ends;   // asked after each step
    std::vector<int64_t> placed;  // the meshes of that frame
    size_t lights;                // and its lights
    bool kept;                    // whether they stay in the next
  };
  const Row rows[] = {
      {"after the first mesh is placed", [&] { return layer->mesh_node(1) != nullptr; }, {1}, 0, true},
      {"after the first light is added", [&] { return lights_added().size() >= 1; }, {1, 2}, 1, false},
      {"after the second light is added", [&] { return lights_added().size() >= 2; }, {1, 2}, 2, true},
      {"after the last light is added", [&] { return lights_added().size() >= 4; }, {1, 2}, 4, true},
      {"nowhere", [] { return false; }, {1, 2}, 4, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    layer->reset();
    korvex_godot::engine_testing::frames(1);
    layer->take_part(part(1, 1, 0, 1, strip(3)));
    layer->take_part(part(2, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {5, 0, 0}));
    layer->take_lights(lights_message(1, 2));
    layer->take_lights(lights_message(2, 2, {5, 0, 0}));
    EXPECT_TRUE(layer->apply(view, t0, [&] { return !row.ends(); }));
    korvex_godot::engine_testing::frames(1);
    EXPECT_EQ(mesh_ids(), row.placed);
    const std::set<godot::ObjectID> first = lights_added();
    EXPECT_EQ(first.size(), row.lights);
    EXPECT_EQ(stat("lights"), int64_t(row.lights));
    // The next frame makes the rest.
    frame();
    EXPECT_EQ(mesh_ids(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(layer->queued(), 0u);
    EXPECT_EQ(layer->light_nodes(1).size(), 2u);
    EXPECT_EQ(layer->light_nodes(2).size(), 2u);
    const std::set<godot::ObjectID> next = lights_added();
    EXPECT_EQ(next.size(), 4u);
    EXPECT_EQ(stat("lights"), 4);
    for (godot::ObjectID light : first) EXPECT_EQ(next.count(light), row.kept ? 1u : 0u);
  }
}

// A reset forgets what waited for later frames too.
TEST_F(Meshes, ResetForgetsWhatWaits) {
  limit({.meshes = 100, .vertices = 1000, .frame_meshes = 1, .frame_vertices = 100});
  for (uint64_t id = 1; id <= 4; ++id) layer->take_part(part(id, 1, 0, 1, strip(3)));
  frame();
  EXPECT_EQ(layer->queued(), 3u);
  layer->reset();
  EXPECT_EQ(layer->queued(), 0u);
  frame();
  frame();
  EXPECT_EQ(stat("meshes"), 0);
}

// Values the host can't draw never reach the engine: a part with them is
// refused and counted, a light with them dropped.
TEST_F(Meshes, ValuesThatCantBeDrawnAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<kp::MeshVertex> spoiled = strip(3);
  spoiled[1].position.y = nan;
  layer->take_part(part(1, 1, 0, 1, spoiled));
  spoiled = strip(6);
  spoiled[4].position.z = 1e38f;
  layer->take_part(part(2, 1, 0, 1, spoiled));
  spoiled = strip(3);
  spoiled[0].u = -inf;
  layer->take_part(part(3, 1, 0, 1, spoiled));
  layer->take_part(part(4, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {0, inf, 0}));
  layer->take_part(part(5, 1, 0, 1, strip(3), 1, 0, kp::MeshAttach::World, {1, 2, 3}));
  kp::MeshLights lights = lights_message(5, 5);
  lights.lights[1].position.x = nan;
  lights.lights[2].position.y = -inf;
  lights.lights[3].position.z = 2e7f;
  layer->take_lights(lights);
  frame();
  EXPECT_EQ(mesh_ids(), std::vector<int64_t>{5});
  EXPECT_EQ(layer->parts_refused(), 4u);
  EXPECT_EQ(stat("parts_in"), 5);
  auto made = layer->light_nodes(5);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->get_position(), Vector3(1, 2, 3));
  EXPECT_EQ(made[1]->get_position(), Vector3(5, 2, 3));
  // A good copy of a refused mesh is drawn.
  layer->take_part(part(1, 1, 0, 1, strip(3)));
  frame();
  EXPECT_EQ(mesh_ids(), (std::vector<int64_t>{1, 5}));
  layer->reset();
  EXPECT_EQ(layer->parts_refused(), 4u);
}
