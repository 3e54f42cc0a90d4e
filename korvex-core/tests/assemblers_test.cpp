#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvex_core
