// The collision hub's parts driven directly inside the engine, over its own
// objects: the scene walk that exports colliders (which shapes count, world
// boxes of rotated, scaled and flattened bodies, concave faces), the chunk
// bodies built from load changes and replaced or dropped by later ones, the
// view text and the chunk outlines around the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "collision_import.hpp"
#include "collision_view.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "support/scene_nodes.hpp"
#include "godot/viewport.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_godot {
namespace {

using namespace godot;
using korvex_godot::engine_testing::add_node;
using korvex_godot::engine_testing::add_shape;
using korvex_godot::engine_testing::box_of;
using korvex_godot::engine_testing::tree;
namespace kcol = korvex_core::collision;
using korvex_core::Triangle;
using korvex_core::Vec3;

// Holds both outputs of one scan_scene_colliders call. Tests check the two lists together, so a
// shape that lands in the wrong list is noticed as well as one that is missing.
struct Scan {
  std::vector<kcol::CollisionBox> boxes;
  std::vector<Triangle> triangles;
};

// Starts from empty lists on each call, so two scans in one test never add up. A null skip leaves
// no subtree out.
Scan scan(const Node* start, const Node* skip = nullptr) {
  Scan out;
  scan_scene_colliders(start, skip, out.boxes, out.triangles);
  return out;
}

// A triangle with area inside the chunk (x, 0, 0).
Triangle floor_in(int32_t x) {
  // A chunk is 16 units wide, so x = 20 gives at = 320 and corners from 321 to 325. The margin of
  // at least 1 to the chunk's faces keeps the triangle out of the neighbouring chunks.
  const float at = float(x) * 16;
  return {{at + 1, 1, 1}, {at + 5, 1, 1}, {at + 1, 1, 5}};
}

// Gives each test a fresh world node inside the running tree. Tests build their scene below it and
// scan from it, so nothing else under the tree's root gets into the results.
class SceneExport : public korvex_godot::engine_testing::InEngine {
 protected:
  // The base set-up runs first, and only then is world created and put under the tree's root.
  void SetUp() override {
    InEngine::SetUp();
    world = new Node3D;
    tree()->get_root()->add_child(world);
  }
  Node3D* world = nullptr;
};

TEST_F(SceneExport, ARotatedScaledBoxBecomesOneWorldBox) {
  // The parent turns 90° about Y and doubles every axis.
  auto* turned = new Node3D;
  // The three vectors act as the rows of the basis: the local X axis is the first column, (0, 0,
  // -2). The body's offset (1, 0, 0) therefore lands at (10, 0, 0) + (0, 0, -2) = (10, 0, -2).
  turned->set_transform(Transform3D(Basis({0, 0, 2}, {0, 2, 0}, {-2, 0, 0}), Vector3(10, 0, 0)));
  world->add_child(turned);
  auto* body = add_node<StaticBody3D>(turned, {1, 0, 0});
  add_shape(body, box_of({2, 4, 6}));
  Scan s = scan(world);
  ASSERT_EQ(s.boxes.size(), 1u);
  EXPECT_TRUE(s.triangles.empty());
  const kcol::CollisionBox& box = s.boxes[0];
  EXPECT_EQ(box.centre, (Vec3{10, 0, -2}));
  // The local half size is (1, 2, 3), and the parent's scale of 2 goes into the half extents. The
  // axes below stay at unit length, so the scale is not counted twice.
  EXPECT_EQ(box.half, (Vec3{2, 4, 6}));
  EXPECT_EQ(box.axis[0], (Vec3{0, 0, -1}));
  EXPECT_EQ(box.axis[1], (Vec3{0, 1, 0}));
  EXPECT_EQ(box.axis[2], (Vec3{1, 0, 0}));
}

TEST_F(SceneExport, AFlattenedBodyKeepsATinyHalfExtentAndAZeroAxis) {
  auto* body = new StaticBody3D;
  // The middle row of zeros squashes Y. The shape's offset of 5 collapses to 0, which leaves the
  // centre at the body's own height of 3.
  body->set_transform(Transform3D(Basis({1, 0, 0}, {0, 0, 0}, {0, 0, 1}), Vector3(0, 3, 0)));
  world->add_child(body);
  add_shape(body, box_of({2, 4, 2}), {0, 5, 0});
  Scan s = scan(world);
  ASSERT_EQ(s.boxes.size(), 1u);
  EXPECT_EQ(s.boxes[0].centre, (Vec3{0, 3, 0}));
  // The local half height is 2, and 2 times 1e-6 gives the expected value: a flattened box keeps a
  // sliver of thickness instead of exactly zero.
  EXPECT_FLOAT_EQ(s.boxes[0].half.y, 2e-6f);
  EXPECT_EQ(s.boxes[0].half.x, 1.0f);
  // A column of length zero has no direction to normalise. The axis must come out as zero, not as
  // the NaN that dividing by its length would give.
  EXPECT_EQ(s.boxes[0].axis[1], (Vec3{0, 0, 0}));
  EXPECT_TRUE(std::isfinite(s.boxes[0].half.y));
}

TEST_F(SceneExport, ConcaveFacesBecomeTrianglesInWholeThrees) {
  auto* body = add_node<StaticBody3D>(world, {5, 0, 0});
  Ref<ConcavePolygonShape3D> concave = Ref<ConcavePolygonShape3D>::make();
  // Seven points make two whole triangles and one left over. The stray (9, 9, 9) must be dropped,
  // not joined to points that are not there.
  concave->set_faces(korvex_godot::engine_testing::packed<PackedVector3Array>(
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {9, 9, 9}}));
  add_shape(body, Ref<Shape3D>(concave.ptr()));
  Scan s = scan(world);
  EXPECT_TRUE(s.boxes.empty());
  ASSERT_EQ(s.triangles.size(), 2u);
  // The faces are local to the shape, so the body's offset of 5 along X has to be added to every
  // corner.
  EXPECT_EQ(s.triangles[0], (Triangle{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}));
  EXPECT_EQ(s.triangles[1], (Triangle{{5, 0, 1}, {6, 0, 1}, {5, 1, 1}}));
}

// Every case here holds one shape that must not be exported.
TEST_F(SceneExport, ShapesThatContributeNothing) {
  // A convex shape without points has no extent from which a box could be made.
  Ref<ConvexPolygonShape3D> empty = Ref<ConvexPolygonShape3D>::make();
  // Besides the empty convex shape, the list holds three shape types that are not exported at all,
  // and a null reference for a collision node whose shape was never set.
  const Ref<Shape3D> skipped_shapes[] = {
      Ref<Shape3D>(empty.ptr()),
      Ref<Shape3D>(Ref<WorldBoundaryShape3D>::make().ptr()),
      Ref<Shape3D>(Ref<SeparationRayShape3D>::make().ptr()),
      Ref<Shape3D>(Ref<HeightMapShape3D>::make().ptr()),
      Ref<Shape3D>(),
  };
  // Each shape gets a body of its own, so the body is a valid parent and the shape itself must be
  // the reason that nothing comes out.
  for (const Ref<Shape3D>& shape : skipped_shapes) add_shape(add_node<StaticBody3D>(world), shape);
  add_shape(add_node<StaticBody3D>(world), box_of({1, 1, 1}))->set_disabled(true);
  // Under a plain node, even inside a body.
  add_shape(add_node<Node3D>(add_node<StaticBody3D>(world)), box_of({1, 1, 1}));
  // The start node is a plain Node3D here, so a shape directly below it has no body to belong to.
  add_shape(world, box_of({1, 1, 1}));
  // Anywhere under a character body or an area.
  add_shape(add_node<CharacterBody3D>(world), box_of({1, 1, 1}));
  // The static body would count elsewhere. The area two levels above it rules out the whole
  // subtree, so the walk may not look at the nearest body alone.
  add_shape(add_node<StaticBody3D>(add_node<Node3D>(add_node<Area3D>(world))), box_of({1, 1, 1}));
  Scan s = scan(world);
  EXPECT_TRUE(s.boxes.empty());
  EXPECT_TRUE(s.triangles.empty());
}

TEST_F(SceneExport, RoundShapesGoAsTheirBoundsAndTheSkippedSubtreeStaysOut) {
  // Radius 1.5 gives a cube with half extent 1.5. The capsule's height of 2 includes its round
  // ends, so its half extents are 0.5, 1 and 0.5.
  Ref<SphereShape3D> sphere = Ref<SphereShape3D>::make();
  sphere->set_radius(1.5f);
  Ref<CapsuleShape3D> capsule = Ref<CapsuleShape3D>::make();
  capsule->set_radius(0.5f);
  capsule->set_height(2);
  auto* rigid = add_node<RigidBody3D>(world, {0, 4, 0});
  add_shape(rigid, Ref<Shape3D>(sphere.ptr()));
  add_shape(add_node<StaticBody3D>(rigid), Ref<Shape3D>(capsule.ptr()));  // nested bodies count too
  // The hub and its imported bodies are passed over.
  auto* hub = add_node<Node3D>(world);
  // The body sits two levels below hub, so the test fails if the walk passes over hub itself but
  // still goes down into its children.
  add_shape(add_node<StaticBody3D>(add_node<Node3D>(hub)), box_of({1, 1, 1}));
  Scan s = scan(world, hub);
  ASSERT_EQ(s.boxes.size(), 2u);
  // The indices rely on the walk's order: the sphere was added to the rigid body before the nested
  // body with the capsule, so it comes first.
  EXPECT_EQ(s.boxes[0].half, (Vec3{1.5f, 1.5f, 1.5f}));
  EXPECT_EQ(s.boxes[0].centre, (Vec3{0, 4, 0}));
  EXPECT_EQ(s.boxes[1].half, (Vec3{0.5f, 1, 0.5f}));
}

// The rule against character bodies applies to nodes met on the way down, not to the node where
// the walk starts. The same hero gives one box when scanned directly and none when reached from
// world.
TEST_F(SceneExport, AStartNodeThatIsACharacterStillExportsItsOwnShapes) {
  auto* hero = add_node<CharacterBody3D>(world);
  add_shape(hero, box_of({1, 2, 1}));
  EXPECT_EQ(scan(hero).boxes.size(), 1u);
  EXPECT_TRUE(scan(world).boxes.empty());
}

// ---- The export, frame after frame ----

// Every chunk of the host source with its version and fingerprint.
std::vector<std::tuple<int32_t, int32_t, int32_t, uint64_t, uint64_t>> host_chunks(const kcol::CollisionStore& store) {
  std::vector<std::tuple<int32_t, int32_t, int32_t, uint64_t, uint64_t>> out;
  // A store without the source and one whose source has no chunks both give an empty list.
  // Comparing source_stats as well is what tells the two apart.
  if (const kcol::CollisionSource* source = store.source("korvex"))
    for (const auto& [key, chunk] : source->chunks)
      out.emplace_back(key.x, key.y, key.z, chunk.version, chunk.fingerprint);
  // Sorting makes the comparison independent of the order in which each store happens to iterate
  // its chunks.
  std::sort(out.begin(), out.end());
  return out;
}

// Each frame the export runs beside a fresh walk handed over whole to a second
// store; both stores (at most five chunks a source, so that refusals count
// too) must end every frame alike, and the export hands over only when the
// scene changed. The two count refusals apart: a whole hand-over is refused
// again every frame, the export's chunks left out once, each as it is turned
// away.
TEST_F(SceneExport, FrameAfterFrameTheStoreIsAsAFullHandOverLeavesIt) {
  const kcol::CollisionLimits limits{5, kcol::MAX_TRIANGLES_PER_SOURCE};
  kcol::CollisionStore store(limits), reference(limits);
  SceneColliderExport exporter;
  Ref<BoxShape3D> crate = Ref<BoxShape3D>::make();
  std::vector<StaticBody3D*> crates;
  // With chunks 16 wide, x = 4, 20 and 36 fall into chunks 0, 1 and 2. The crates share one shape
  // resource, which a later step resizes for all of them at once.
  for (float x : {4.0f, 20.0f, 36.0f}) {
    crates.push_back(add_node<StaticBody3D>(world, {x, 4, 4}));
    add_shape(crates.back(), Ref<Shape3D>(crate.ptr()));
  }
  // At y = 20 the ball lies in chunk (0, 1, 0), the fourth one in use. One more chunk still fits
  // under the limit of five.
  auto* ball = add_node<RigidBody3D>(world, {4, 20, 4});
  CollisionShape3D* ball_shape = add_shape(ball, Ref<Shape3D>(Ref<SphereShape3D>::make().ptr()));
  // Takes away the child of world that was added last, so its effect depends on the steps before
  // it. The node is detached first and then freed at once, so the next run already sees the scene
  // without it.
  auto remove_last = [&] {
    Node* last = world->get_child(world->get_child_count() - 1);
    world->remove_child(last);
    Object::free_object(last);
  };
  const Triangle guest = floor_in(0);
  // One frame of the scenario: edit changes the scene or the stores before the export runs, and
  // handed_over is what the export must report. The steps build on each other, so moving or
  // removing one changes what the later ones start from.
  struct Step {
    const char* what;
    std::function<void()> edit;
    bool handed_over;
  };
  const Step steps[] = {
      {"the first frame", [] {}, true},
      {"nothing changed", [] {}, false},
      {"nothing changed again", [] {}, false},
      {"a collider moved within its chunk",
       [&] {
         // The crate's box goes from 3.5..4.5 to 4.5..5.5 along X. The set of occupied chunks
         // stays the same, and only the content of chunk 0 differs.
         crates[0]->set_position({5, 4, 4});
       },
       true},
      {"nothing changed after the move", [] {}, false},
      {"a collider added in a chunk of its own",
       [&] {
         // x = 52 lies in chunk 3 (48..64), which brings the source to exactly five chunks.
         add_shape(add_node<StaticBody3D>(world, {52, 4, 4}), Ref<Shape3D>(crate.ptr()));
       },
       true},
      {"a collider moved and one added beyond the chunk limit",
       [&] {
         crates[1]->set_position({21, 4, 4});
         // x = 68 lies in chunk 4 (64..80), the sixth chunk, so it is refused. In the same frame
         // the moved crate in chunk 1 must still be updated.
         add_shape(add_node<StaticBody3D>(world, {68, 4, 4}), Ref<Shape3D>(crate.ptr()));
       },
       true},
      {"the refusals settle", [] {}, false},
      {"settled refusals are counted again", [] {}, false},
      {"a collider removed", remove_last, true},
      {"the shared shape resized",
       [&] {
         // No node moves here and none is added. The change sits in the resource shared by the
         // crates, so comparing node transforms alone would miss it.
         crate->set_size({2, 2, 2});
       },
       true},
      {"a shape disabled", [&] { ball_shape->set_disabled(true); }, true},
      {"a shape enabled", [&] { ball_shape->set_disabled(false); }, true},
      {"a shape swapped for a concave one",
       [&] {
         Ref<ConcavePolygonShape3D> faces = Ref<ConcavePolygonShape3D>::make();
         faces->set_faces(korvex_godot::engine_testing::packed<PackedVector3Array>({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
         // The node and its place stay while the collider turns from a box into one triangle, so
         // the export has to move it from one list to the other.
         ball_shape->set_shape(Ref<Shape3D>(faces.ptr()));
       },
       true},
      {"nothing changed after the swap", [] {}, false},
      {"the last body gives way to an area in its place",
       [&] {
         // The last child is now the static body at x = 52. The area takes over its position, its
         // shape and its place among the children, so the number of nodes is unchanged and just
         // the node's type shows that the collider is gone.
         remove_last();
         add_shape(add_node<Area3D>(world, {52, 4, 4}), Ref<Shape3D>(crate.ptr()));
       },
       true},
      {"a guest's chunk under the scene's name",
       [&] {
         // The scene itself is unchanged, but the store no longer holds what the export left
         // there, so it must hand over again. Both stores get the same write to keep their version
         // counters in step.
         for (kcol::CollisionStore* one : {&store, &reference})
           one->put_chunk("korvex", {0, 0, 0}, std::span(&guest, 1));
       },
       true},
      {"the scene's source removed",
       [&] {
         // Again only the stores change. An export that compared the scene with its own last frame
         // alone would leave the source missing.
         for (kcol::CollisionStore* one : {&store, &reference}) one->remove_source("korvex");
       },
       true},
      {"nothing changed at last", [] {}, false},
      {"a body moves to another chunk",
       [&] {
         // x = 40 is in chunk 2, so the content leaves chunk (0, 1, 0) for (2, 1, 0). The old
         // chunk has to be emptied as well as the new one filled.
         ball->set_position({40, 20, 4});
       },
       true},
      {"and back",
       [&] {
         // This is a place the export has seen before, but not in the last frame, so it still
         // counts as a change.
         ball->set_position({4, 20, 4});
       },
       true},
      {"and stays", [] {}, false},
  };
  // Proves at the end that the chunk limit was really reached. Without that the scenario could
  // pass without any refusal.
  uint64_t most_refused = 0;
  for (const Step& step : steps) {
    step.edit();
    const SceneColliderExport::Frame frame = exporter.run(world, nullptr, store);
    Scan fresh = scan(world);
    reference.replace_source("korvex", fresh.boxes, fresh.triangles);
    EXPECT_EQ(frame.handed_over, step.handed_over) << step.what;
    // The shape count must be right in quiet frames too, when nothing is handed over.
    EXPECT_EQ(frame.shapes, fresh.boxes.size() + fresh.triangles.size()) << step.what;
    auto stats = store.source_stats();
    auto whole = reference.source_stats();
    ASSERT_EQ(stats.size(), whole.size()) << step.what;
    // The two stores count refusals differently by design, so the counts are blanked before the
    // remaining statistics are compared.
    for (std::size_t i = 0; i < stats.size(); ++i) stats[i].refused = whole[i].refused = 0;
    EXPECT_EQ(stats, whole) << step.what;
    EXPECT_EQ(host_chunks(store), host_chunks(reference)) << step.what;
    // Equal counters mean that the export uses up no more versions than a full hand-over.
    // Rewriting an unchanged chunk under a new version would show here.
    EXPECT_EQ(store.next_version(), reference.next_version()) << step.what;
    most_refused = std::max(most_refused, store.source_stats()[0].refused);
  }
  EXPECT_GE(most_refused, 1u);
  // Without a start node the scene is empty.
  EXPECT_EQ(exporter.run(nullptr, nullptr, store).shapes, 0u);
  // The source stays listed with zero chunks, which is why index 0 can still be read.
  EXPECT_EQ(store.source_stats()[0].chunks, 0u);
}

// ---- Chunk bodies ----

kcol::ChunkContent content(size_t triangles, size_t boxes) {
  kcol::ChunkContent c;
  // Triangle i spans i to i + 1 along X, so every triangle has its own corners and a wrong order
  // can be seen.
  for (size_t i = 0; i < triangles; ++i)
    c.triangles.push_back({{float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 0, 1}});
  for (size_t i = 0; i < boxes; ++i) {
    kcol::CollisionBox box;
    box.centre = {2, 3, 4};
    box.half = {0.5f, 1, 1.5f};
    // A quarter turn about Y with unequal half extents, so swapped axes or a dropped rotation
    // cannot give the same result.
    box.axis = {Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}};
    c.boxes.push_back(box);
  }
  return c;
}

// The body never enters the tree and has no parent, so the test owns it and has to free it at the
// end.
TEST(ChunkBody, TrianglesThenBoxesThenTheDebugMesh) {
  Ref<StandardMaterial3D> material = Ref<StandardMaterial3D>::make();
  StaticBody3D* body = build_chunk_body({-1, 0, 2}, content(2, 1), material, true);
  EXPECT_EQ(body->get_name().str().utf8(), "Chunk_-1_0_2");
  // Chunk content is already in world coordinates. Moving the body to its chunk, here (-1, 0, 2),
  // would shift every shape a second time.
  EXPECT_EQ(body->get_transform(), Transform3D());
  ASSERT_EQ(body->get_child_count(), 3);

  auto* concave_node = Object_cast<CollisionShape3D>(body->get_child(0));
  ASSERT_NE(concave_node, nullptr);
  auto* concave = Object_cast<ConcavePolygonShape3D>(concave_node->get_shape().ptr());
  ASSERT_NE(concave, nullptr);
  // With backface collision on, the triangles stop bodies from both sides, whichever way their
  // corners are wound.
  EXPECT_TRUE(concave->is_backface_collision_enabled());
  const PackedVector3Array faces = concave->get_faces();
  EXPECT_EQ(std::vector<Vector3>(faces.begin(), faces.end()),
            (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {1, 0, 1}}));

  auto* box_node = Object_cast<CollisionShape3D>(body->get_child(1));
  ASSERT_NE(box_node, nullptr);
  auto* box = Object_cast<BoxShape3D>(box_node->get_shape().ptr());
  ASSERT_NE(box, nullptr);
  // BoxShape3D takes full sizes, so the half extents (0.5, 1, 1.5) are doubled.
  EXPECT_EQ(box->get_size(), Vector3(1, 2, 3));
  // The box's axes are the columns of this basis: the first column, read down the rows, is (0, 0,
  // -1), which equals axis[0].
  EXPECT_EQ(box_node->get_transform(), Transform3D(Basis({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}), Vector3(2, 3, 4)));

  auto* debug = Object_cast<MeshInstance3D>(body->get_child(2));
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->get_name().str().utf8(), "Debug");
  EXPECT_TRUE(debug->is_visible());
  EXPECT_EQ(debug->get_material_override().ptr(), material.ptr());
  EXPECT_EQ(debug->get_cast_shadows_setting(), GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  auto* mesh = Object_cast<ArrayMesh>(debug->get_mesh().ptr());
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->get_surface_count(), 1);
  EXPECT_EQ(mesh->surface_get_primitive_type(0), Mesh::PRIMITIVE_TRIANGLES);
  // The triangles' corners, then the box's 12 triangles; no other array.
  Array arrays = mesh->surface_get_arrays(0);
  const PackedVector3Array vertices = arrays[Mesh::ARRAY_VERTEX];
  ASSERT_EQ(size_t(vertices.size()), 6u + 36u);
  EXPECT_EQ(vertices[0], Vector3(0, 0, 0));
  // The box follows the 6 corners of the two triangles, so its first corner is at index 6. The
  // mesh must use the corner order of box_triangles.
  const Triangle first = kcol::box_triangles(content(0, 1).boxes[0])[0];
  EXPECT_EQ(vertices[6], Vector3(first.a.x, first.a.y, first.a.z));
  for (int64_t slot = 0; slot < Mesh::ARRAY_MAX; ++slot) {
    if (slot != Mesh::ARRAY_VERTEX) {
      EXPECT_EQ(arrays[slot].get_type(), Variant::NIL) << slot;
    }
  }
  Object::free_object(body);
}

TEST(ChunkBody, WithoutContentOnlyAnEmptyDebugMesh) {
  // The debug node is built even when it is hidden and has nothing to draw, so it is the last
  // child of the body in either case.
  StaticBody3D* body = build_chunk_body({0, 0, 0}, {}, Ref<StandardMaterial3D>(), false);
  ASSERT_EQ(body->get_child_count(), 1);
  auto* debug = Object_cast<MeshInstance3D>(body->get_child(0));
  ASSERT_NE(debug, nullptr);
  EXPECT_FALSE(debug->is_visible());
  EXPECT_TRUE(debug->get_material_override().is_null());
  EXPECT_EQ(Object_cast<ArrayMesh>(debug->get_mesh().ptr())->get_surface_count(), 0);
  // Boxes alone build no concave shape.
  Object::free_object(body);
  // With no triangles the first child is already a box, so the index of a box depends on whether
  // the chunk has triangles.
  body = build_chunk_body({0, 0, 0}, content(0, 2), Ref<StandardMaterial3D>(), false);
  ASSERT_EQ(body->get_child_count(), 3);
  EXPECT_NE(Object_cast<BoxShape3D>(Object_cast<CollisionShape3D>(body->get_child(0))->get_shape().ptr()), nullptr);
  Object::free_object(body);
}

using ChunkChanges = korvex_godot::engine_testing::InEngine;

TEST_F(ChunkChanges, LoadsReplaceAndUnloadsDropBodies) {
  auto* root = new Node3D;
  tree()->get_root()->add_child(root);
  // Maps chunk keys to object ids, not to pointers. The lookup of an id gives null once the body
  // is freed, which the checks below make use of.
  ImportedChunks imported;
  auto apply = [&](std::vector<kcol::ChunkEvent> changes) {
    EXPECT_TRUE(apply_chunk_changes(root, imported, root, Ref<StandardMaterial3D>(), false, changes));
    korvex_godot::engine_testing::frames(1);  // frees what was queued
  };
  // The unload of (7, 7, 7), which was never imported, must be ignored without adding an entry.
  apply({{{0, 0, 0}, content(1, 0)}, {{1, 0, 0}, content(0, 1)}, {{7, 7, 7}, std::nullopt}});
  ASSERT_EQ(imported.size(), 2u);
  ASSERT_EQ(root->get_child_count(), 2);
  EXPECT_EQ(root->get_child(0)->get_name().str().utf8(), "Chunk_0_0_0");
  EXPECT_EQ(root->get_child(1)->get_name().str().utf8(), "Chunk_1_0_0");
  // The id is saved before the replacement, since the entry under the same key refers to the new
  // body afterwards.
  const ObjectID first = imported.at({0, 0, 0});

  // A load for a held chunk replaces its body; an unload drops one.
  apply({{{0, 0, 0}, content(2, 0)}, {{1, 0, 0}, std::nullopt}});
  EXPECT_EQ(ObjectDB::get_instance(first), nullptr);
  ASSERT_EQ(imported.size(), 1u);
  ASSERT_EQ(root->get_child_count(), 1);
  auto* body = Object_cast<StaticBody3D>(ObjectDB::get_instance(imported.at({0, 0, 0})));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->get_parent(), root);
  // Two triangles give 6 points where the first load had 3, which shows that the body holds the
  // new content.
  EXPECT_EQ(Object_cast<ConcavePolygonShape3D>(Object_cast<CollisionShape3D>(body->get_child(0))->get_shape().ptr())
                ->get_faces()
                .size(),
            6);

  // A body someone else freed is forgotten quietly.
  root->remove_child(body);
  // Now the entry in imported refers to an object that no longer exists. The unload that follows
  // has to find this out from the id and still erase the entry.
  Object::free_object(body);
  apply({{{0, 0, 0}, std::nullopt}});
  EXPECT_TRUE(imported.empty());
}

TEST_F(ChunkChanges, TheWindowsChangesAroundTheCamera) {
  auto* root = new Node3D;
  tree()->get_root()->add_child(root);
  kcol::CollisionStore store;
  for (int32_t x : {0, 20}) {
    const Triangle floor = floor_in(x);
    store.put_chunk("game", {x, 0, 0}, std::span(&floor, 1));
  }
  // The host scene's own chunks are never imported.
  const kcol::CollisionBox crate{{8, 8, 8}, {1, 1, 1}};
  store.replace_source("korvex", std::span(&crate, 1), {});
  kcol::ChunkWindow window;
  ImportedChunks imported;
  // Runs one frame as the hub would: the window compares the store with the camera and lists
  // changes, which are then applied to the bodies. It returns how many changes there were.
  auto step = [&](Vec3 camera) {
    std::vector<kcol::ChunkEvent> changes;
    kcol::sync_chunk_window_for_hub(window, store, korvex_core::SourceFilter::except({"korvex"}), camera, changes);
    EXPECT_TRUE(apply_chunk_changes(root, imported, root, Ref<StandardMaterial3D>(), false, changes));
    korvex_godot::engine_testing::frames(1);
    return changes.size();
  };
  EXPECT_EQ(step({8, 8, 8}), 1u);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_TRUE(imported.count({0, 0, 0}));
  EXPECT_EQ(step({8, 8, 8}), 0u);    // nothing changed, nothing rebuilt
  // 328 is 20 * 16 + 8, the middle of chunk 20. Chunk 0 ends at 16 and is then 312 away, so one
  // step brings both an unload and a load.
  EXPECT_EQ(step({328, 8, 8}), 2u);  // (0,0,0) leaves, (20,0,0) comes
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_TRUE(imported.count({20, 0, 0}));
  ASSERT_EQ(root->get_child_count(), 1);
  EXPECT_EQ(root->get_child(0)->get_name().str().utf8(), "Chunk_20_0_0");
}

// ---- The view ----

TEST(CollisionViewText, LinesPerSourceWithRefusalsOnlyWhenThereAreAny) {
  // With room for two chunks per source, the five puts below leave 2 stored and 3 refused.
  kcol::CollisionStore store(kcol::CollisionLimits{2, kcol::MAX_TRIANGLES_PER_SOURCE});
  EXPECT_EQ(collision_view_text(store, 0), "Collision view (F7)\n  Godot imported 0 chunks from other games");
  for (int32_t x = 0; x < 5; ++x) {
    const Triangle t = floor_in(x);
    store.put_chunk("game", {x, 0, 0}, std::span(&t, 1));
  }
  // An empty source still gets its line, and with nothing refused the line ends after the
  // triangles.
  store.replace_source("korvex", {}, {});
  EXPECT_EQ(collision_view_text(store, 7),
            "Collision view (F7)\n"
            "  game: 2 chunks, 0 boxes, 2 triangles, 3 refused (too many)\n"
            "  korvex: 0 chunks, 0 boxes, 0 triangles\n"
            "  Godot imported 7 chunks from other games");
}

// The outlined chunks' minimum corners, in the mesh's order.
std::vector<Vector3> outlined(ImmediateMesh& mesh) {
  std::vector<Vector3> mins;
  if (mesh.get_surface_count() == 0) return mins;
  const auto vertices = korvex_godot::engine_testing::surface_of(mesh, 0).vertices;
  // Each chunk is drawn as 12 edges of two points, 24 vertices in all, and the first of them is
  // the chunk's minimum corner.
  for (size_t i = 0; i < vertices.size(); i += 24) mins.push_back(vertices[i]);
  return mins;
}

TEST(ChunkOutlines, ChunksNearTheCameraInTheirSourcesColours) {
  kcol::CollisionStore store;
  for (int32_t x : {0, 4, 5}) {
    const Triangle t = floor_in(x);
    store.put_chunk("game", {x, 0, 0}, std::span(&t, 1));
  }
  // The host scene: a lone box is not outlined, two boxes are.
  const kcol::CollisionBox lone{{-8, 8, 8}, {1, 1, 1}};
  // Both boxes lie within chunk (0, 1, 0), since their heights run from 23 to 25.
  const kcol::CollisionBox pair[] = {{{8, 24, 8}, {1, 1, 1}}, {{9, 24, 9}, {1, 1, 1}}};
  std::vector<kcol::CollisionBox> host{lone, pair[0], pair[1]};
  store.replace_source("korvex", host, {});
  // A game chunk with one box is outlined.
  store.replace_source("props", std::span(&lone, 1), {});

  Ref<ImmediateMesh> mesh = Ref<ImmediateMesh>::make();
  const OverlaySwitches switches;
  // Seen from x = 8, chunk 4 begins 56 units away and is drawn, while chunk 5 begins 72 away and
  // is not.
  ASSERT_TRUE(redraw_chunk_outlines(mesh.ptr(), switches, *mesh.ptr(), store, Vec3{8, 8, 8}));
  ASSERT_EQ(mesh->get_surface_count(), 1);
  const auto surface = korvex_godot::engine_testing::surface_of(*mesh.ptr(), 0);
  EXPECT_EQ(surface.primitive, Mesh::PRIMITIVE_LINES);
  EXPECT_TRUE(surface.material.is_null());
  std::vector<Vector3> mins = outlined(*mesh.ptr());
  // The outlines are sorted by corner so that the check does not depend on the order in which the
  // sources are drawn.
  std::sort(mins.begin(), mins.end(),
            [](auto& a, auto& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
  // (5,0,0) spans 80..96: 80 - 64 = 16 is not below 8.
  EXPECT_EQ(mins, (std::vector<Vector3>{{-16, 0, 0}, {0, 0, 0}, {0, 16, 0}, {64, 0, 0}}));
  ASSERT_EQ(surface.vertices.size(), 4u * 24u);
  for (size_t i = 0; i < surface.vertices.size(); ++i) {
    // i - i % 24 is the first vertex of the outline that i belongs to: i = 30 gives 24. The chunk
    // at (0, 16, 0) is the one drawn in the host's colour; both other sources share the second
    // colour.
    const bool host_chunk = surface.vertices[i - i % 24] == Vector3(0, 16, 0);
    EXPECT_EQ(surface.colors[i], korvex_godot::engine_testing::as_vertex_color(
                                     host_chunk ? Color(0.3f, 0.8f, 1.0f, 0.6f) : Color(1.0f, 0.15f, 0.75f, 1.0f)))
        << i;
  }
  // The edges of one box: (0,1) (2,3) (4,5) (6,7) (0,2) (1,3) (4,6) (5,7) (0,4) (1,5) (2,6) (3,7).
  size_t at = 0;
  while (surface.vertices[at] != Vector3(64, 0, 0)) at += 24;
  // Bit 0 of the index picks the far side in X, bit 1 in Y and bit 2 in Z, so c[5] is (80, 0, 16).
  const Vector3 c[8] = {{64, 0, 0},  {80, 0, 0},  {64, 16, 0},  {80, 16, 0},
                        {64, 0, 16}, {80, 0, 16}, {64, 16, 16}, {80, 16, 16}};
  // The two ends of an edge differ in one bit. The first four edges run along X, the next four
  // along Y and the last four along Z.
  const int edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(surface.vertices[at + size_t(i)], c[edges[i]]) << i;

  // Without a camera every chunk is outlined but the lone host box; with
  // nothing near the camera the mesh stays empty.
  ASSERT_TRUE(redraw_chunk_outlines(mesh.ptr(), switches, *mesh.ptr(), store, std::nullopt));
  // The game's three chunks, the host's pair and the props chunk make five. The lone host box
  // shares its chunk with props, which is outlined on its own account.
  EXPECT_EQ(outlined(*mesh.ptr()).size(), 5u);
  ASSERT_TRUE(redraw_chunk_outlines(mesh.ptr(), switches, *mesh.ptr(), store, Vec3{1000, 0, 0}));
  // The mesh still held five outlines from the call before, so a redraw has to clear the old
  // surface even when it draws nothing new.
  EXPECT_EQ(mesh->get_surface_count(), 0);
}

}  // namespace
}  // namespace korvex_godot
