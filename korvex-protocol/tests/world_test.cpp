/*
 * Pins down how world messages are laid out in bytes, which both sides of the channel must agree
 * on. Packed words are built byte by byte and read through the accessors for normals, glow and
 * colours. Entity lists and collision chunks are written into raw buffers at fixed offsets and
 * passed to Message::decode, so a moved field shows up here even if encoding and decoding moved
 * together.
 */
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/world.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace korvex_protocol;

// The first byte is the lowest, as in little-endian memory: word(1, 2, 3, 4) is 0x04030201. Each
// byte is widened before the shift so that the top one cannot overflow a signed int.
std::uint32_t word(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24;
}

TEST(MeshVertex, NormalAndGlowComeFromTheirBytes) {
  MeshVertex plain{};
  // Three zero bytes mean no normal at all, and the fourth byte is the glow, with 255 as 1.0.
  plain.normal_glow = word(0, 0, 0, 255);
  EXPECT_FALSE(plain.normal().has_value());
  EXPECT_FLOAT_EQ(plain.glow(), 1.0f);

  MeshVertex facing_x{};
  facing_x.normal_glow = word(127, 0, 0, 0);
  ASSERT_TRUE(facing_x.normal().has_value());
  EXPECT_EQ(*facing_x.normal(), (Vec3{1, 0, 0}));
  EXPECT_FLOAT_EQ(facing_x.glow(), 0.0f);

  MeshVertex down{};
  // Signed bytes reach one further down than up, and -128 must still give exactly -1, not
  // -128/127.
  down.normal_glow = word(0, 0x80, 0, 0);  // -128 on y
  EXPECT_EQ(*down.normal(), (Vec3{0, -1, 0}));

  MeshVertex slanted{};
  // The bytes 10, 10, 0 make a vector far shorter than 1, so a unit length shows that the accessor
  // normalises it.
  slanted.normal_glow = word(10, 10, 0, 0);
  const auto n = *slanted.normal();
  EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-6f);
}

TEST(MeshVertex, ColourBytesAreRedGreenBlueAlpha) {
  MeshVertex v{};
  v.color = word(0, 0, 255, 128);
  EXPECT_EQ(v.rgba(), (Rgba8{0, 0, 255, 128}));
  EXPECT_EQ(rgba_word(Rgba8{1, 2, 3, 4}), word(1, 2, 3, 4));
  EXPECT_EQ(Texel{word(9, 8, 7, 6)}.color(), (Rgba8{9, 8, 7, 6}));
}

TEST(MeshAttach, DisplayForms) {
  EXPECT_EQ(to_string(MeshAttach::World), "MeshAttach::World");
  EXPECT_EQ(to_string(MeshAttach::Pose), "MeshAttach::Pose");
  EXPECT_EQ(to_string(static_cast<MeshAttach>(7)), "MeshAttach(7)");
}

// Wire bytes of an entity written by hand read back into the right fields.
TEST(EntityList, FieldsLieAtTheirOffsets) {
  // A 16-byte header is followed by one entity of 216 bytes. The rest stays zero, so small numbers
  // need only their lowest byte written.
  std::vector<std::uint8_t> wire(16 + 216, 0);
  const std::uint64_t list_id = 0x1122334455667788ull;
  std::memcpy(&wire[0], &list_id, 8);
  wire[8] = 1;   // part
  wire[12] = 3;  // part_count
  auto* e = &wire[16];
  e[0] = 42;  // entity
  const float health = 75.0f, max_health = 100.0f;
  std::memcpy(e + 72, &health, 4);
  std::memcpy(e + 76, &max_health, 4);
  e[80] = 2;                         // team
  std::memcpy(e + 88, "zombie", 6);  // kind
  std::memcpy(e + 152, "Bob", 3);    // name

  auto message = Message::decode(0x302, wire);
  ASSERT_TRUE(message);
  const auto* list = message->get_if<EntityList>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->list_id, list_id);
  EXPECT_EQ(list->part, 1u);
  EXPECT_EQ(list->part_count, 3u);
  ASSERT_EQ(list->entities.size(), 1u);
  EXPECT_EQ(list->entities[0].entity, 42u);
  EXPECT_EQ(list->entities[0].health, 75.0f);
  EXPECT_EQ(list->entities[0].max_health, 100.0f);
  EXPECT_EQ(list->entities[0].team, 2u);
  // Seven bytes are compared for six letters, which also checks the zero after the text.
  EXPECT_EQ(std::memcmp(list->entities[0].kind.data(), "zombie\0", 7), 0);
  EXPECT_EQ(std::memcmp(list->entities[0].name.data(), "Bob\0", 4), 0);
}

// The triangles are counted from the bytes that follow the 24-byte header, 36 for each one. The
// stated 200 is passed on as it came, so code that loops over triangles must use the size of the
// vector.
TEST(CollisionChunk, StatedCountIsNotChecked) {
  std::vector<std::uint8_t> wire(24 + 36, 0);
  wire[20] = 200;  // triangle_count says 200, one follows
  auto message = Message::decode(0x301, wire);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->get_if<CollisionChunk>()->triangle_count, 200u);
  EXPECT_EQ(message->get_if<CollisionChunk>()->triangles.size(), 1u);
}

}  // namespace
