#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvex/core/entities.hpp"
#include "korvex/core/meshes.hpp"

namespace korvex_core {
namespace {

using entity::EntityListAssembler;
using entity::EntityReport;

std::vector<EntityReport> reports(std::initializer_list<std::uint64_t> ids) {
  std::vector<EntityReport> out;
  for (auto id : ids) {
    EntityReport r;
    r.id = id;
    out.push_back(r);
  }
  return out;
}

std::vector<std::uint64_t> ids_of(const std::optional<std::vector<EntityReport>>& list) {
  std::vector<std::uint64_t> out;
  if (list) {
    for (const auto& r : *list) out.push_back(r.id);
  }
  return out;
}

TEST(EntityListAssembler, JoinsPartsInPartOrder) {
  struct Part {
    std::uint64_t list;
    std::uint32_t part;
    std::uint32_t count;
    std::uint64_t first_id;
    bool completes;
  };
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::vector<std::uint64_t> whole;  // of the last completion
  };
  const Case cases[] = {
      {"part count 0 counts as 1", {{1, 0, 0, 10, true}, {1, 1, 0, 20, false}}, {10}},
      {"part count 1", {{1, 0, 1, 10, true}}, {10}},
      {"0, 2, 1 completes on 1", {{1, 0, 3, 0, false}, {1, 2, 3, 2, false}, {1, 1, 3, 1, true}}, {0, 1, 2}},
      {"a repeated part is dropped", {{5, 0, 2, 0, false}, {5, 0, 2, 9, false}, {5, 1, 2, 1, true}}, {0, 1}},
      {"interleaved lists start over",
       {{5, 0, 2, 0, false}, {6, 0, 2, 3, false}, {5, 1, 2, 1, false}, {6, 1, 2, 4, false}},
       {}},
      {"another part count starts over", {{5, 0, 2, 0, false}, {5, 1, 3, 1, false}, {5, 0, 3, 0, false}}, {}},
      {"part 257 of 257 is dropped", {{1, 0, 257, 0, false}}, {}},
      {"part beyond the count is dropped", {{1, 2, 2, 0, false}}, {}},
      {"a completed list leaves no slots", {{1, 0, 2, 0, false}, {1, 1, 2, 1, true}, {1, 0, 2, 7, false}}, {0, 1}},
  };
  for (const Case& c : cases) {
    EntityListAssembler assembler;
    std::vector<std::uint64_t> whole;
    for (const Part& p : c.parts) {
      auto result = assembler.add_part(p.list, p.part, p.count, reports({p.first_id}));
      EXPECT_EQ(result.has_value(), p.completes) << c.what;
      if (result) whole = ids_of(result);
    }
    EXPECT_EQ(whole, c.whole) << c.what;
  }

  EntityListAssembler assembler;
  std::optional<std::vector<EntityReport>> whole;
  for (std::uint32_t part = 0; part < 256; ++part) {
    whole = assembler.add_part(9, part, 256, reports({part, part + 1000}));
    if (part < 255) {
      EXPECT_FALSE(whole);
    }
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 512u);
  EXPECT_EQ(whole->back().id, 1255u);
  EXPECT_EQ(assembler.slot_count(), 0u);
}

TEST(EntityListAssembler, ClearForgetsAHalfReceivedList) {
  EntityListAssembler assembler;
  EXPECT_FALSE(assembler.add_part(4, 0, 2, reports({1})));
  assembler.clear();
  EXPECT_FALSE(assembler.add_part(4, 1, 2, reports({2})));
  EXPECT_EQ(assembler.missing(), 1u);
}

namespace m = korvex_core::mesh;

m::MeshPartFields part(std::uint64_t mesh, std::uint64_t update, std::uint32_t index, std::uint32_t count,
                       std::size_t vertices = 1, float tag = 0) {
  m::MeshPartFields f;
  f.mesh = mesh;
  f.update_id = update;
  f.part = index;
  f.part_count = count;
  f.texture = index;
  f.origin = Vec3{tag, 0, 0};
  MeshVertex v;
  v.position = Vec3{tag, static_cast<float>(index), 0};
  f.vertices.assign(vertices, v);
  return f;
}

TEST(MeshAssembler, CollectsUpdatesAndDropsStaleParts) {
  m::MeshAssembler assembler;
  // Update 3 loses to update 4, whose part 0 arrived in between.
  EXPECT_FALSE(assembler.add_part(part(1, 3, 0, 2)));
  EXPECT_FALSE(assembler.add_part(part(1, 4, 0, 2)));
  EXPECT_FALSE(assembler.add_part(part(1, 3, 1, 2)));
  EXPECT_EQ(assembler.pending_count(), 1u);
  // A repeated part replaces its vertices and still needs the others.
  EXPECT_FALSE(assembler.add_part(part(1, 4, 0, 2, 5, 7)));
  auto done = assembler.add_part(part(1, 4, 1, 2));
  ASSERT_TRUE(done);
  const auto& mesh = std::get<m::AssembledMesh>(*done);
  EXPECT_EQ(mesh.mesh, 1u);
  ASSERT_EQ(mesh.pieces.size(), 2u);
  EXPECT_EQ(mesh.pieces[0].vertices.size(), 5u);
  EXPECT_EQ(mesh.pieces[1].texture, 1u);
  EXPECT_EQ(mesh.origin, (Vec3{0, 0, 0}));  // from the part that started update 4
  EXPECT_EQ(assembler.pending_count(), 0u);
  EXPECT_EQ(assembler.pending_vertices(), 0u);
}

TEST(MeshAssembler, RemoveRecordsTheUpdate) {
  m::MeshAssembler assembler;
  EXPECT_FALSE(assembler.add_part(part(9, 6, 0, 2)));
  auto removed = assembler.add_part(part(9, 7, 0, 0));
  ASSERT_TRUE(removed);
  EXPECT_EQ(std::get<m::Remove>(*removed).mesh, 9u);
  EXPECT_EQ(assembler.pending_count(), 0u);
  EXPECT_FALSE(assembler.add_part(part(9, 6, 1, 2)));  // older: dropped
  EXPECT_EQ(assembler.pending_count(), 0u);
  EXPECT_FALSE(assembler.add_part(part(9, 7, 0, 2)));  // same update: a new collection
  EXPECT_EQ(assembler.pending_count(), 1u);
}

TEST(MeshAssembler, DropsInvalidParts) {
  m::MeshAssembler assembler;
  EXPECT_FALSE(assembler.add_part(part(1, 1, 2, 2)));
  EXPECT_FALSE(assembler.add_part(part(1, 1, 0, 257)));
  EXPECT_EQ(assembler.pending_count(), 0u);
  EXPECT_EQ(assembler.known_count(), 0u);
  auto single = assembler.add_part(part(1, 1, 0, 1));
  EXPECT_TRUE(single && std::holds_alternative<m::AssembledMesh>(*single));
}

TEST(MeshAssembler, KeepsItsCaps) {
  m::MeshAssembler assembler;
  for (std::uint64_t mesh = 0; mesh < m::MAX_PENDING_MESHES; ++mesh) {
    ASSERT_FALSE(assembler.add_part(part(mesh, 1, 0, 2, 0)));
  }
  EXPECT_FALSE(assembler.add_part(part(99999, 1, 0, 2, 0)));  // a 4097th mesh
  EXPECT_EQ(assembler.pending_count(), m::MAX_PENDING_MESHES);
  EXPECT_TRUE(assembler.add_part(part(5, 1, 1, 2, 0)));  // one of the pending ones

  assembler.clear();
  // Vertices held in unfinished meshes are bounded.
  const std::size_t big = m::MAX_PENDING_VERTICES / 4;
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_FALSE(assembler.add_part(part(1, 1, i, 8, big)));
  EXPECT_FALSE(assembler.add_part(part(1, 1, 4, 8, 1)));
  EXPECT_EQ(assembler.pending_vertices(), m::MAX_PENDING_VERTICES);
  EXPECT_FALSE(assembler.add_part(part(1, 1, 0, 8, big)));  // replacing a slot fits again
  EXPECT_EQ(assembler.pending_vertices(), m::MAX_PENDING_VERTICES);

  // Meshes whose newest update is remembered are bounded; a clear resets.
  assembler.clear();
  for (std::uint64_t mesh = 0; mesh < m::MAX_KNOWN_MESHES; ++mesh) {
    ASSERT_TRUE(assembler.add_part(part(mesh, 1, 0, 0)));
  }
  EXPECT_FALSE(assembler.add_part(part(m::MAX_KNOWN_MESHES, 1, 0, 0)));
  EXPECT_TRUE(assembler.add_part(part(3, 2, 0, 0)));  // known meshes go on
  EXPECT_TRUE(std::holds_alternative<m::Clear>(assembler.clear()));
  EXPECT_EQ(assembler.known_count(), 0u);
  EXPECT_TRUE(assembler.add_part(part(m::MAX_KNOWN_MESHES, 1, 0, 0)));
}

TEST(CoalesceUpdates, KeepsTheLastClearAndTheLatestUpdatePerMesh) {
  auto mesh = [](std::uint64_t id, float tag) {
    return m::MeshUpdate{m::AssembledMesh{id, {}, Vec3{tag, 0, 0}, false}};
  };
  auto remove = [](std::uint64_t id) { return m::MeshUpdate{m::Remove{id}}; };
  const m::MeshUpdate clear{m::Clear{}};
  struct Case {
    std::vector<m::MeshUpdate> queue;
    std::vector<m::MeshUpdate> out;
  };
  const Case cases[] = {
      {{}, {}},
      {{clear}, {clear}},
      {{mesh(1, 1), mesh(2, 1), clear, mesh(3, 1), remove(1), mesh(3, 2)}, {clear, mesh(3, 2), remove(1)}},
      {{mesh(1, 1), remove(1), mesh(2, 1)}, {remove(1), mesh(2, 1)}},
      {{clear, mesh(1, 1), clear}, {clear}},
  };
  for (const Case& c : cases) EXPECT_EQ(m::coalesce_updates(c.queue), c.out);
}

// A part whose values the host can't draw is refused and counted, and leaves
// the assembler as it was: the mesh it belongs to waits for a good copy.
TEST(MeshAssembler, RefusesPartsThatArentFiniteOrLieTooFar) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float beyond = std::nextafter(m::MAX_COORDINATE, inf);
  struct Case {
    const char* what;
    void (*spoil)(m::MeshPartFields&, float);
    float value;
    bool refused;
  };
  auto position_x = [](m::MeshPartFields& p, float value) { p.vertices[1].position.x = value; };
  auto position_y = [](m::MeshPartFields& p, float value) { p.vertices[2].position.y = value; };
  auto position_z = [](m::MeshPartFields& p, float value) { p.vertices[0].position.z = value; };
  auto u = [](m::MeshPartFields& p, float value) { p.vertices[1].u = value; };
  auto v = [](m::MeshPartFields& p, float value) { p.vertices[2].v = value; };
  auto origin = [](m::MeshPartFields& p, float value) { p.origin.y = value; };
  const Case cases[] = {
      {"a NaN position", position_x, nan, true},
      {"an infinite position", position_y, inf, true},
      {"a position at minus infinity", position_z, -inf, true},
      {"a position of 1e38", position_x, 1e38f, true},
      {"a position just beyond the bound", position_y, -beyond, true},
      {"a position on the bound", position_y, -m::MAX_COORDINATE, false},
      {"a NaN u", u, nan, true},
      {"an infinite v", v, -inf, true},
      {"a large but finite u", v, 1e30f, false},
      {"a NaN origin", origin, nan, true},
      {"an origin beyond the bound", origin, beyond, true},
      {"an origin on the bound", origin, m::MAX_COORDINATE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m::MeshAssembler assembler;
    // Part 1 of 2 is in; the spoiled part 0 would complete the mesh.
    ASSERT_FALSE(assembler.add_part(part(4, 2, 1, 2, 3)));
    m::MeshPartFields spoiled = part(4, 2, 0, 2, 3);
    c.spoil(spoiled, c.value);
    const bool completed = assembler.add_part(std::move(spoiled)).has_value();
    EXPECT_EQ(completed, !c.refused);
    EXPECT_EQ(assembler.refused(), c.refused ? 1u : 0u);
    EXPECT_EQ(assembler.pending_count(), c.refused ? 1u : 0u);
    EXPECT_EQ(assembler.pending_vertices(), c.refused ? 3u : 0u);
    if (c.refused) EXPECT_TRUE(assembler.add_part(part(4, 2, 0, 2, 3)));  // a good copy completes it
  }
  // A removal carries no values to draw: its origin is not looked at.
  m::MeshAssembler assembler;
  m::MeshPartFields remove = part(4, 1, 0, 0, 0);
  remove.origin.x = nan;
  EXPECT_TRUE(assembler.add_part(std::move(remove)));
  EXPECT_EQ(assembler.refused(), 0u);
}

m::MeshUpdate whole_mesh(std::uint64_t id, std::size_t vertices, float tag = 0) {
  m::AssembledMesh mesh{id, {}, Vec3{tag, 0, 0}, false};
  mesh.pieces.push_back(m::MeshPiece{std::vector<MeshVertex>(vertices), 0, false});
  return mesh;
}

// Everything a queue holds, taken in order.
std::vector<m::MeshUpdate> take_all(m::UpdateQueue& queue) {
  std::vector<m::MeshUpdate> out;
  while (queue.next()) {
    const m::MeshUpdate expected = *queue.next();
    out.push_back(queue.pop());
    EXPECT_EQ(out.back(), expected);
  }
  return out;
}

// The queue gives what coalescing the same updates gives, also when it is
// taken from between them.
TEST(UpdateQueue, CoalescesAsUpdatesArrive) {
  const m::MeshUpdate clear{m::Clear{}};
  auto remove = [](std::uint64_t id) { return m::MeshUpdate{m::Remove{id}}; };
  const std::vector<std::vector<m::MeshUpdate>> queues = {
      {},
      {clear},
      {whole_mesh(1, 3, 1), whole_mesh(2, 3, 1), clear, whole_mesh(3, 3, 1), remove(1), whole_mesh(3, 6, 2)},
      {whole_mesh(1, 3, 1), remove(1), whole_mesh(2, 3, 1)},
      {clear, whole_mesh(1, 3), clear},
      {remove(5), whole_mesh(6, 9), whole_mesh(5, 3), remove(6), clear, remove(7)},
  };
  for (const auto& updates : queues) {
    m::UpdateQueue queue;
    for (const auto& update : updates) EXPECT_TRUE(queue.push(update));
    EXPECT_EQ(queue.size(), m::coalesce_updates(updates).size());
    EXPECT_EQ(take_all(queue), m::coalesce_updates(updates));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.meshes(), 0u);
    EXPECT_EQ(queue.vertices(), 0u);
  }
  // Taken in between: what was taken is not taken again, a newer update of a
  // taken mesh comes after the ones still waiting.
  m::UpdateQueue queue;
  for (std::uint64_t id = 1; id <= 3; ++id) queue.push(whole_mesh(id, 3));
  EXPECT_EQ(queue.pop(), whole_mesh(1, 3));
  queue.push(whole_mesh(1, 6));
  queue.push(whole_mesh(3, 9));
  EXPECT_EQ(queue.vertices(), 3u + 9u + 6u);
  EXPECT_TRUE(queue.waits_for(1));
  queue.push(m::Remove{3});
  EXPECT_FALSE(queue.waits_for(3));  // a removal is no mesh to wait for
  EXPECT_FALSE(queue.waits_for(4));
  EXPECT_EQ(take_all(queue), (std::vector<m::MeshUpdate>{whole_mesh(2, 3), m::Remove{3}, whole_mesh(1, 6)}));
  EXPECT_FALSE(queue.waits_for(1));
}

// A long queue taken a little at a time keeps its order and its counts.
TEST(UpdateQueue, KeepsItsOrderWhileTakenBitByBit) {
  m::UpdateQueue queue;
  std::uint64_t pushed = 0, taken = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 40; ++i) queue.push(whole_mesh(++pushed, 3));
    for (int i = 0; i < 30 && queue.next(); ++i) {
      auto update = queue.pop();
      EXPECT_EQ(std::get<m::AssembledMesh>(update).mesh, ++taken);
      queue.push(whole_mesh(taken + 1, 6, 1));  // the next one waiting: replaced where it stands
    }
    EXPECT_EQ(queue.size(), pushed - taken);
    EXPECT_EQ(queue.meshes(), pushed - taken);
  }
  EXPECT_EQ(queue.vertices(), 6u + 3u * (pushed - taken - 1));
}

TEST(UpdateQueue, HoldsABoundedAmount) {
  m::UpdateQueue queue;
  for (std::uint64_t id = 0; id < m::MAX_QUEUED_MESHES; ++id) ASSERT_TRUE(queue.push(whole_mesh(id, 0)));
  EXPECT_FALSE(queue.push(whole_mesh(m::MAX_QUEUED_MESHES, 0)));     // one mesh too many
  EXPECT_TRUE(queue.push(whole_mesh(7, 3)));                         // a queued mesh is replaced
  EXPECT_TRUE(queue.push(m::Remove{m::MAX_QUEUED_MESHES + 1}));      // a removal holds nothing
  EXPECT_TRUE(queue.push(m::Remove{8}));                             // ... also in a mesh's place
  EXPECT_TRUE(queue.push(whole_mesh(m::MAX_QUEUED_MESHES + 2, 0)));  // which that freed
  EXPECT_EQ(queue.refused(), 1u);
  EXPECT_EQ(queue.meshes(), m::MAX_QUEUED_MESHES);

  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  // Vertices: only whole triangles count.
  const std::size_t most = m::MAX_QUEUED_VERTICES - m::MAX_QUEUED_VERTICES % 3;
  ASSERT_TRUE(queue.push(whole_mesh(0, 3)));
  ASSERT_TRUE(queue.push(whole_mesh(1, most - 3)));
  EXPECT_EQ(queue.vertices(), most);
  EXPECT_FALSE(queue.push(whole_mesh(9, 3)));
  EXPECT_TRUE(queue.push(whole_mesh(9, 2)));      // no whole triangle
  EXPECT_FALSE(queue.push(whole_mesh(1, most)));  // a bigger replacement that doesn't fit
  EXPECT_EQ(queue.pop(), whole_mesh(0, 3));       // the one before it stays queued
  EXPECT_TRUE(queue.push(whole_mesh(1, most)));   // now it fits
  EXPECT_EQ(queue.refused(), 3u);
  // A clear empties the queue; the count of refusals stays.
  EXPECT_TRUE(queue.push(m::Clear{}));
  EXPECT_EQ(queue.vertices(), 0u);
  EXPECT_EQ(take_all(queue), std::vector<m::MeshUpdate>{m::Clear{}});
  EXPECT_EQ(queue.refused(), 3u);
}

TEST(FrameBudget, AllowsWholeMeshesWhileItLasts) {
  struct Case {
    std::vector<std::size_t> meshes;  // vertices of the meshes offered, in order
    std::size_t built;                // how many are built before the first that waits
  };
  const Case cases[] = {
      {{100, 100, 100, 100}, 3},  // three meshes a frame
      {{500, 500, 1}, 2},         // a thousand vertices
      {{400, 601, 1}, 1},         // the second would pass the vertices
      {{5000, 1}, 1},             // the first is built whatever its size
      {{0, 0, 0, 0}, 3},          // empty meshes still count as meshes
      {{999, 1, 1}, 2},
  };
  for (const Case& c : cases) {
    m::FrameBudget budget(3, 1000);
    std::size_t built = 0;
    for (std::size_t vertices : c.meshes) {
      if (!budget.allows(vertices)) break;
      budget.spend(vertices);
      ++built;
    }
    EXPECT_EQ(built, c.built) << ::testing::PrintToString(c.meshes);
    EXPECT_EQ(budget.built_meshes(), built);
  }
}

}  // namespace
}  // namespace korvex_core
