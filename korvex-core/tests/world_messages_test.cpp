/*
 * Checks the conversions between protocol messages and the values the core works with: a chunk
 * event into a chunk message, an entity list into reports, and a mesh part into its fields. Each
 * test fills an input by hand, converts it once and compares the result with literal values. Most
 * inputs differ from field to field, so that a mix-up of two fields shows.
 */
#include "korvex/core/world_messages.hpp"

#include <gtest/gtest.h>

#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_core {
namespace {

namespace kp = korvex_protocol;

TEST(ChunkToMessage, CarriesTheKeyAndTheClippedContent) {
  collision::ChunkContent content;
  // Chunk (-1, 2, 0) with a side of 16 spans x -16 to 0, y 32 to 48 and z 0 to 16. The box around
  // (-8, 40, 8) and the triangle below lie wholly inside, so clipping leaves both whole.
  content.boxes.push_back(collision::CollisionBox{{-8, 40, 8}, {1, 1, 1}});
  content.triangles.push_back(kp::Triangle{{-15, 33, 1}, {-14, 33, 1}, {-15, 34, 1}});
  const auto message = guest_view::chunk_to_message(collision::ChunkEvent{{-1, 2, 0}, content});
  EXPECT_EQ(message.chunk_x, -1);
  EXPECT_EQ(message.chunk_y, 2);
  EXPECT_EQ(message.chunk_z, 0);
  EXPECT_EQ(message.version, 0u);
  EXPECT_EQ(message.size, 16.0f);
  // Two triangles for each of the box's six faces make 12, and the content's own triangle, which
  // comes last, makes 13.
  EXPECT_EQ(message.triangles.size(), 13u);
  EXPECT_EQ(message.triangle_count, 13u);
  EXPECT_EQ(message.triangles.back(), content.triangles[0]);

  // An event without content still carries its key, with no triangles.
  const auto empty = guest_view::chunk_to_message(collision::ChunkEvent{{5, 6, 7}, std::nullopt});
  EXPECT_TRUE(empty.triangles.empty());
  EXPECT_EQ(empty.chunk_z, 7);
  // It encodes as a chunk message of header plus triangles.
  EXPECT_EQ(kp::Message(message).encode().size(), 24u + 13u * 36u);
}

TEST(ReportFromInfo, TakesTheTransformBoundsAndTexts) {
  kp::EntityInfo info;
  info.entity = 42;
  info.transform.position = {1, 2, 3};
  info.transform.rotation = {0, 0, 0, 1};
  info.transform.scale = {9, 9, 9};
  info.bounds_min = {-1, 0, -1};
  info.bounds_max = {1, 2, 1};
  info.health = 50;
  info.max_health = 100;
  info.team = 3;
  kp::names::write_fixed(info.kind, "npc");
  // With no terminator to stop at, the reader has to end at the field's width; all 64 characters
  // are expected back below.
  kp::names::write_fixed(info.name, std::string(64, 'x'));  // fills the field, no zero byte
  kp::EntityList list;
  list.entities = {info, info};
  const auto reports = entity::reports_from_list(list);
  // ASSERT rather than EXPECT, since reports[0] below must exist.
  ASSERT_EQ(reports.size(), 2u);
  const auto& r = reports[0];
  EXPECT_EQ(r.id, 42u);
  EXPECT_EQ(r.position, (Vec3{1, 2, 3}));
  EXPECT_EQ(r.rotation, (Quat{0, 0, 0, 1}));
  EXPECT_EQ(r.bounds_max, (Vec3{1, 2, 1}));
  EXPECT_EQ(r.health, 50.0f);
  EXPECT_EQ(r.max_health, 100.0f);
  EXPECT_EQ(r.team, 3u);
  EXPECT_EQ(r.kind, "npc");
  EXPECT_EQ(r.name, std::string(64, 'x'));  // the store cuts it to 63 when it keeps it
}

TEST(PartFields, ReadsFlagAndAttachment) {
  struct Case {
    std::uint32_t flags;
    kp::MeshAttach attach;
    bool flag;
    bool follows_pose;
  };
  // The flag follows the lowest bit alone: 2 leaves it false, 3 sets it. follows_pose is true for
  // Pose only, so an attach value of 7 gives false as World does.
  const Case cases[] = {{0, kp::MeshAttach::World, false, false},
                        {1, kp::MeshAttach::Pose, true, true},
                        {2, static_cast<kp::MeshAttach>(7), false, false},
                        {3, kp::MeshAttach::World, true, false}};
  for (const Case& c : cases) {
    kp::MeshPart part;
    part.mesh = 5;
    part.update_id = 6;
    part.part = 1;
    part.part_count = 2;
    part.texture = 8;
    part.flags = c.flags;
    part.attach = c.attach;
    part.origin = {1, 2, 3};
    part.vertices.resize(3);
    // The part is moved from here, so the expectations use the case and literals instead of
    // reading it again.
    const auto fields = mesh::part_fields(std::move(part));
    EXPECT_EQ(fields.flag, c.flag);
    EXPECT_EQ(fields.follows_pose, c.follows_pose);
    EXPECT_EQ(fields.mesh, 5u);
    EXPECT_EQ(fields.update_id, 6u);
    EXPECT_EQ(fields.part, 1u);
    EXPECT_EQ(fields.part_count, 2u);
    EXPECT_EQ(fields.texture, 8u);
    EXPECT_EQ(fields.origin, (Vec3{1, 2, 3}));
    EXPECT_EQ(fields.vertices.size(), 3u);
  }
}

}  // namespace
}  // namespace korvex_core
