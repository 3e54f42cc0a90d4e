/*
 * Checks how messages turn into bytes and back, and how they print as text. One table of samples
 * goes through encode and decode with the code and size expected for each; bytes written out by
 * hand pin the layout, which a round trip alone could not do. A second table feeds decode lengths
 * that fit and lengths that do not. The remaining tests compare debug, readable and error texts
 * with literal strings. The tests share helpers but no state, so their order does not matter.
 */
#include "korvex/protocol/messages.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace korvex_protocol;

// Starts from a zeroed array, so text shorter than N is padded with zeros. Text of N bytes or more
// is cut at N and leaves no zero byte; the cut counts bytes, not characters.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view text) {
  std::array<std::uint8_t, N> field{};
  std::memcpy(field.data(), text.data(), std::min(N, text.size()));
  return field;
}

// The four middle numbers have length one (0.25 + 0.75 = 1), as a unit quaternion does. A
// different base gives each sample its own position.
Transform some_transform(float base) { return {{base, base + 1, base + 2}, {0, 0, 0.5f, 0.8660254f}, {1, 1, 1}}; }

// The default fill is not zero, so a decode that cleared or dropped bytes would show when its
// result is encoded again.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill = 0xAB) { return std::vector<std::uint8_t>(n, fill); }

// Code and size are literals rather than values asked of the library, so a change of the wire
// format fails even when encode and decode still agree with each other.
struct Sample {
  const char* name;
  Message message;
  std::uint32_t code;
  std::size_t size;
};

std::vector<Sample> every_kind() {
  Triangle triangle{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The braces give fields not set below a defined value, which the comparisons of messages and of
  // bytes depend on.
  EntityInfo info{};
  info.entity = 42;
  info.transform = some_transform(3);
  info.bounds_min = {-1, -1, -1};
  info.bounds_max = {1, 2, 1};
  info.health = 50;
  info.max_health = 100;
  info.team = 2;
  info.kind = fixed<64>("npc");
  info.name = fixed<64>("Ada");
  // Five floats and three 32-bit values make 32 bytes, so the three vertices in the MeshPart row
  // add 96 to its header.
  MeshVertex vertex{{1, 2, 3}, 0.25f, 0.75f, 0x80FF0000u, 0xFF00007Fu, 1};
  MeshLight light{{0, 3, 0}, 0x00FFEEDDu, 10, 2.5f, 1};
  // Sizes written as sums are header plus what follows it: 24 + 2 * 36 is two triangles of nine
  // four-byte floats. Trailing text has no terminator, so Query is 8 bytes plus the 14 of its
  // text.
  return {
      {"Damage", Damage{7, 8, 12.5f, 3}, 0x101, 24},
      {"ItemUsed", ItemUsed{1, 2, fixed<64>("potion")}, 0x102, 80},
      {"Spawned", Spawned{9, some_transform(1), fixed<64>("crate")}, 0x103, 112},
      {"Died", Died{7, 3}, 0x104, 16},
      {"Custom", Custom{fixed<64>("door"), fixed<128>("open")}, 0x1FF, 192},
      {"Sleep", Sleep{}, 0x201, 4},
      {"Wake", Wake{}, 0x202, 4},
      {"SetFrameCap", SetFrameCap{30}, 0x203, 4},
      {"SetResolutionScale", SetResolutionScale{0.5f}, 0x204, 4},
      {"Spawn", Spawn{11, some_transform(5), fixed<64>("barrel")}, 0x205, 112},
      {"Action", Action{12, 99, fixed<64>("jump"), {1, 2, 3, 4, 5, 6, 7, 8}}, 0x206, 112},
      {"ActionResult", ActionResult{12, 1, 0}, 0x207, 16},
      {"RawInput", RawInput{RawInputKind::Scroll, 0, -120, 10, 20, 0}, 0x208, 24},
      {"Teleport", Teleport{13, some_transform(9)}, 0x209, 48},
      {"BulkStream", BulkStream{1 << 20, fixed<64>("Local\\Korvex_Bulk_1")}, 0x20A, 72},
      {"Query", Query{{14}, "where are you?"}, 0x20B, 8 + 14},
      {"QueryReply", QueryReply{{14, 1, 0}, "here"}, 0x20C, 16 + 4},
      {"CollisionChunk", CollisionChunk{{1, -2, 3, 5, 16.0f, 2}, {triangle, triangle}}, 0x301, 24 + 2 * 36},
      {"EntityList", EntityList{{77, 0, 1}, {info}}, 0x302, 16 + 216},
      {"MeshTexture", MeshTexture{{1, 4, 4, 0, 0, 2, 1, 0}, {Texel{0xFF0000FF}, Texel{0xFF00FF00}}}, 0x310, 32 + 8},
      {"MeshPart", MeshPart{{5, 6, 0, 1, 1, 0, MeshAttach::Pose, {1, 2, 3}}, {vertex, vertex, vertex}}, 0x311, 48 + 96},
      {"MeshLights", MeshLights{{5, 1, 0}, {light}}, 0x312, 16 + 28},
      {"MeshClear", MeshClear{}, 0x313, 4},
      {"Unknown", Unknown{0x400, {1, 2, 3}}, 0x400, 3},
  };
}

TEST(Message, EveryKindRoundTripsWithItsCodeAndSize) {
  for (const auto& sample : every_kind()) {
    SCOPED_TRACE(sample.name);
    EXPECT_EQ(sample.message.kind_code(), sample.code);
    EXPECT_EQ(sample.message.name(), sample.name);
    const auto encoded = sample.message.encode();
    EXPECT_EQ(encoded.size(), sample.size);
    EXPECT_EQ(sample.message.encoded_size(), sample.size);
    // The code is passed apart from the bytes because the encoding does not contain it; whoever
    // carries a message must carry its code too.
    auto decoded = Message::decode(sample.code, encoded);
    // Must stop here on failure, since the lines below dereference the result. This ends the whole
    // test, so later samples are not tried.
    ASSERT_TRUE(decoded) << to_text(decoded.error());
    EXPECT_EQ(*decoded, sample.message);
    EXPECT_EQ(decoded->encode(), encoded);
  }
}

// An alternative added to the variant fails here until every_kind has a row for it, which also
// puts it through the round trip above.
TEST(Message, EveryVariantIsInTheSample) { EXPECT_EQ(every_kind().size(), std::variant_size_v<Message::Variant>); }

// The byte layout of one record of each shape, written out by hand.
TEST(Message, EncodesLittleEndianFieldsAtTheirOffsets) {
  // The first field has eight different bytes, so 8 down to 1 in the output shows the order. 1.0f
  // is 0x3F800000 and comes out as 00 00 80 3F.
  const auto damage = Message(Damage{0x0102030405060708ull, 2, 1.0f, 0xAABBCCDD}).encode();
  const std::vector<std::uint8_t> want_damage = {8, 7, 6, 5, 4,    3,    2,    1,    2,    0,    0,    0,
                                                 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(damage, want_damage);

  // The text starts at offset 16, straight after the header, with neither a length nor a zero byte
  // of its own.
  const auto reply = Message(QueryReply{{5, 1, 0}, "ok"}).encode();
  const std::vector<std::uint8_t> want_reply = {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'};
  EXPECT_EQ(reply, want_reply);

  // Header counts are written as stored, not recomputed.
  const auto chunk = Message(CollisionChunk{{-1, 0, 0, 0, 16.0f, 99}, {}}).encode();
  // An empty list leaves the header alone, and the size must hold before the indexing below. -1 is
  // FF in bytes 0 to 3, and five four-byte fields put the count at offset 20.
  ASSERT_EQ(chunk.size(), 24u);
  EXPECT_EQ(chunk[0], 0xFF);
  EXPECT_EQ(chunk[3], 0xFF);
  EXPECT_EQ(chunk[20], 99);
}

// Rows that decode carry 0 in expected as a filler; it is not compared.
struct SizeCase {
  std::uint32_t code;
  std::size_t length;
  bool ok;
  std::uint64_t expected;  // when refused
};

TEST(Message, DecodeChecksOnlyTheLength) {
  // A kind with a list takes its header plus whole elements: 0x301 is 24 + 36n, so 24 and 60 pass
  // and 61 does not. The error then names the header size, not the nearest length that fits.
  // Trailing text needs no such step, so 0x20C takes 16 and 17. Codes without a kind of their own
  // are accepted too, even with no bytes.
  const SizeCase cases[] = {
      {0x101, 23, false, 24},      {0x101, 25, false, 24},   {0x101, 24, true, 0},     {0x101, 0, false, 24},
      {0x102, 79, false, 80},      {0x103, 113, false, 112}, {0x104, 15, false, 16},   {0x1FF, 191, false, 192},
      {0x201, 0, false, 4},        {0x201, 8, false, 4},     {0x202, 3, false, 4},     {0x203, 5, false, 4},
      {0x204, 4, true, 0},         {0x205, 111, false, 112}, {0x206, 113, false, 112}, {0x207, 8, false, 16},
      {0x208, 23, false, 24},      {0x209, 40, false, 48},   {0x20A, 71, false, 72},   {0x20B, 7, false, 8},
      {0x20B, 8, true, 0},         {0x20C, 15, false, 16},   {0x20C, 16, true, 0},     {0x20C, 17, true, 0},
      {0x301, 23, false, 24},      {0x301, 24, true, 0},     {0x301, 60, true, 0},     {0x301, 61, false, 24},
      {0x302, 15, false, 16},      {0x302, 16, true, 0},     {0x302, 231, false, 16},  {0x302, 232, true, 0},
      {0x310, 31, false, 32},      {0x310, 36, true, 0},     {0x310, 34, false, 32},   {0x311, 48, true, 0},
      {0x311, 112, true, 0},       {0x311, 111, false, 48},  {0x312, 44, true, 0},     {0x312, 43, false, 16},
      {0x313, 4, true, 0},         {0x313, 5, false, 4},     {0x400, 3, true, 0},      {0, 0, true, 0},
      {0xFFFFFFFF, 1000, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code << std::dec << ", " << c.length << " bytes");
    const auto input = bytes(c.length);
    auto decoded = Message::decode(c.code, input);
    // Only one of value and error exists, so the branches below may run only once this holds.
    ASSERT_EQ(static_cast<bool>(decoded), c.ok);
    if (!c.ok) {
      // The extra parentheses keep the commas inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ(decoded.error(), (WrongSize{c.code, c.expected, c.length}));
    } else {
      EXPECT_EQ(decoded->kind_code(), c.code);
      // Counts in the headers are 0xABABABAB here and have to come back unchanged.
      EXPECT_EQ(decoded->encode(), input);
    }
  }
}

TEST(Message, ListLengthsGiveTheElementCount) {
  // The zeroed headers say 0 elements, so the counts can only come from the length: (60 - 24) / 36
  // = 1 triangle, and below (112 - 48) / 32 = 2 vertices.
  auto chunk = Message::decode(0x301, bytes(60, 0));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->get_if<CollisionChunk>()->triangles.size(), 1u);
  auto empty = Message::decode(0x301, bytes(24, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->get_if<CollisionChunk>()->triangles.empty());
  auto part = Message::decode(0x311, bytes(112, 0));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->get_if<MeshPart>()->vertices.size(), 2u);
  // One texel, whatever the region says.
  auto texture_bytes = bytes(36, 0);
  // Sets the low bytes of two four-byte header fields, region_width among them. The number of
  // texels ignores both: (36 - 32) / 4 = 1.
  texture_bytes[20] = 50;
  texture_bytes[24] = 50;
  auto texture = Message::decode(0x310, texture_bytes);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->get_if<MeshTexture>()->texels.size(), 1u);
  EXPECT_EQ(texture->get_if<MeshTexture>()->region_width, 50u);
}

TEST(Message, EmptyQueryAndUnknownCode) {
  // Eight bytes are the header alone, which gives an empty text and no error.
  auto query = Message::decode(0x20B, bytes(8, 0));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->get_if<Query>()->text, "");

  const std::vector<std::uint8_t> three = {1, 2, 3};
  // A code without a kind still decodes: Unknown keeps the code and the raw bytes, so encoding it
  // gives back what came in.
  auto unknown = Message::decode(0x400, three);
  ASSERT_TRUE(unknown);
  ASSERT_TRUE(unknown->is<Unknown>());
  EXPECT_EQ(unknown->get_if<Unknown>()->bytes, three);
  EXPECT_EQ(unknown->kind_code(), 0x400u);
  EXPECT_EQ(unknown->encode(), three);
  EXPECT_EQ(unknown->name(), "Unknown");
}

TEST(Message, FullTextFieldHasNoZeroByte) {
  const std::string text(64, 'x');
  Message custom = Custom{fixed<64>(text), {}};
  auto back = Message::decode(0x1FF, custom.encode());
  ASSERT_TRUE(back);
  const auto& name = back->get_if<Custom>()->name;
  // Built from the whole range, because reading up to a zero byte would run past the end of a full
  // field.
  EXPECT_EQ(std::string(name.begin(), name.end()), text);
}

TEST(Message, DebugText) {
  // The outer name is the message kind and the inner one its record. A list follows the record in
  // brackets, even when empty; Unknown has no inner record.
  EXPECT_EQ(debug_text(Died{7, 3}), "Died(Died { entity: 7, killer: 3 })");
  EXPECT_EQ(debug_text(Damage{1, 2, 0.1f, 4}), "Damage(Damage { target: 1, source: 2, amount: 0.1, damage_type: 4 })");
  EXPECT_EQ(debug_text(SetFrameCap{30}), "SetFrameCap(SetFrameCap { fps: 30.0 })");
  // Decode lets any value through, so a kind without a name has to print as its number.
  EXPECT_EQ(debug_text(RawInput{static_cast<RawInputKind>(9), 1, -2, 3, 4, 0}),
            "RawInput(RawInput { kind: RawInputKind(9), code: 1, value: -2, x: 3, y: 4, _pad0: 0 })");
  EXPECT_EQ(debug_text(Unknown{1024, {1, 2, 3}}), "Unknown { kind: 1024, bytes: [1, 2, 3] }");
  EXPECT_EQ(debug_text(Query{{9}, "hi"}), "Query(Query { request_id: 9 }, [TextByte { b: 104 }, TextByte { b: 105 }])");
  EXPECT_EQ(debug_text(CollisionChunk{{0, 1, -1, 0, 16, 1}, {Triangle{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}}}),
            "CollisionChunk(CollisionChunk { chunk_x: 0, chunk_y: 1, chunk_z: -1, version: 0, size: 16.0, "
            "triangle_count: 1 }, [Triangle { a: Vec3 { x: 0.0, y: 0.0, z: 0.0 }, b: Vec3 { x: 1.0, y: 0.0, z: 0.0 }, "
            "c: Vec3 { x: 0.0, y: 0.0, z: 1.0 } }])");
  EXPECT_EQ(debug_text(MeshLights{{3, 0, 0}, {}}), "MeshLights(MeshLights { mesh: 3, light_count: 0, _pad0: 0 }, [])");
  const auto item = debug_text(ItemUsed{1, 2, fixed<64>("ab")});
  // 97 and 98 are the letters a and b; the zeros after them show that debug text prints the
  // padding as well.
  EXPECT_NE(item.find("item: [97, 98, 0, 0,"), std::string::npos) << item;
}

// The readable form: texts as quoted text up to their first zero byte, the
// rest as the debug text has it.
TEST(Message, ReadableText) {
  EXPECT_EQ(readable_text(Custom{fixed<64>("fake.hello"), fixed<128>("hi")}),
            "Custom(Custom { name: \"fake.hello\", data: \"hi\" })");
  EXPECT_EQ(readable_text(ItemUsed{1, 2, fixed<64>("potion")}),
            "ItemUsed(ItemUsed { user: 1, target: 2, item: \"potion\" })");
  // The input is a, a quoted b, a backslash and a newline. Quotes and the backslash gain a
  // backslash, and the newline becomes a hex escape.
  EXPECT_EQ(readable_text(Query{{9}, "a \"b\"\\\n"}), "Query(Query { request_id: 9 }, \"a \\\"b\\\"\\\\\\x0a\")");
  // 0xFF cannot occur in UTF-8 and turns into U+FFFD, while 0x01 is valid but a control character,
  // so it is escaped instead.
  EXPECT_EQ(readable_text(Custom{fixed<64>("\xff\x01x"), {}}),
            "Custom(Custom { name: \"\xef\xbf\xbd\\x01x\", data: \"\" })");  // invalid UTF-8 replaced
  EXPECT_EQ(readable_text(Died{7, 3}), debug_text(Died{7, 3}));
  EXPECT_EQ(readable_text(Unknown{1024, {1, 2, 3}}), "Unknown { kind: 1024, bytes: [1, 2, 3] }");
}

TEST(Message, DebugTextFloats) {
  // 0.1f prints as 0.1 although the stored value is nearer 0.100000001. 0.0001 stays plain while
  // 1.5e-5 takes an exponent, and negative zero keeps its sign.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {1.5f, "1.5"},
      {1e16f, "1e16"},
      {1.5e-5f, "1.5e-5"},
      {0.0001f, "0.0001"},
      {123456.7f, "123456.7"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_text(SetFrameCap{c.value}), std::string("SetFrameCap(SetFrameCap { fps: ") + c.text + " })");
  }
}

TEST(Message, ErrorTexts) {
  EXPECT_EQ(to_text(WrongSize{257, 24, 10}), "WrongSize { kind: 257, expected: 24, got: 10 }");
  EXPECT_EQ(to_text(MessageError::corrupt()), "the ring held a malformed message; skipped to the newest data");
  // debug_text wraps the error in its origin (Ring, Decode or Mapping), while to_text gives the
  // bare message.
  EXPECT_EQ(debug_text(MessageError::corrupt()), "Ring(Corrupt)");
  EXPECT_EQ(debug_text(MessageError::decode({257, 24, 20})), "Decode(WrongSize { kind: 257, expected: 24, got: 20 })");
  EXPECT_EQ(to_text(MessageError::decode({257, 24, 20})), "WrongSize { kind: 257, expected: 24, got: 20 }");
  const MessageError lost = MessageError::mapping(protocol_error::Shrunk{"Local\\Korvex_Ch_g_1"});
  EXPECT_EQ(to_text(lost), "shared memory `Local\\Korvex_Ch_g_1` shrank while it was in use");
  EXPECT_EQ(debug_text(lost), "Mapping(shared memory `Local\\Korvex_Ch_g_1` shrank while it was in use)");
  EXPECT_FALSE(lost.is_corrupt());
}

TEST(Message, KindDisplayForms) {
  EXPECT_EQ(to_string(RawInputKind::Key), "RawInputKind::Key");
  EXPECT_EQ(to_string(RawInputKind::ReleaseAll), "RawInputKind::ReleaseAll");
  // 0 has no name, so a zeroed record does not pass for a key event.
  EXPECT_EQ(to_string(static_cast<RawInputKind>(0)), "RawInputKind(0)");
  EXPECT_EQ(kind_name(0x20C), "QueryReply");
  EXPECT_EQ(kind_name(0x999), "Unknown");
}

}  // namespace
