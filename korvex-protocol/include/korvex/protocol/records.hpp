// The small records of the protocol: vectors and transforms, the events a game
// reports and the commands and answers that pass between host and game. Every
// record is a plain struct whose bytes are exactly its wire form (little-endian,
// no hidden padding); the asserts below pin each size and offset.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace korvex_protocol {

static_assert(std::endian::native == std::endian::little,
              "the records are copied byte for byte and must be little-endian");

// A fixed text field: UTF-8 padded with zero bytes (see names::write_fixed and
// names::read_fixed). Kept as raw bytes so that a record round-trips exactly.
using FixedText64 = std::array<std::uint8_t, 64>;
using FixedText128 = std::array<std::uint8_t, 128>;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Quat {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Quat&, const Quat&) = default;
};

struct Transform {
  Vec3 position;
  Quat rotation;
  Vec3 scale;
  friend bool operator==(const Transform&, const Transform&) = default;
};

// ---- events, game to host ------------------------------------------------

struct Damage {
  static constexpr std::uint32_t KIND = 0x101;
  static constexpr std::size_t SIZE = 24;
  std::uint64_t target = 0;
  std::uint64_t source = 0;
  float amount = 0;
  std::uint32_t damage_type = 0;
  friend bool operator==(const Damage&, const Damage&) = default;
};

struct ItemUsed {
  static constexpr std::uint32_t KIND = 0x102;
  static constexpr std::size_t SIZE = 80;
  std::uint64_t user = 0;
  std::uint64_t target = 0;
  FixedText64 item{};
  friend bool operator==(const ItemUsed&, const ItemUsed&) = default;
};

struct Spawned {
  static constexpr std::uint32_t KIND = 0x103;
  static constexpr std::size_t SIZE = 112;
  std::uint64_t entity = 0;
  Transform transform;
  FixedText64 kind{};
  friend bool operator==(const Spawned&, const Spawned&) = default;
};

struct Died {
  static constexpr std::uint32_t KIND = 0x104;
  static constexpr std::size_t SIZE = 16;
  std::uint64_t entity = 0;
  std::uint64_t killer = 0;
  friend bool operator==(const Died&, const Died&) = default;
};

struct Custom {
  static constexpr std::uint32_t KIND = 0x1FF;
  static constexpr std::size_t SIZE = 192;
  FixedText64 name{};
  FixedText128 data{};
  friend bool operator==(const Custom&, const Custom&) = default;
};

// ---- commands, host to game, and their answers ---------------------------

struct Sleep {
  static constexpr std::uint32_t KIND = 0x201;
  static constexpr std::size_t SIZE = 4;
  std::uint32_t reserved = 0;
  friend bool operator==(const Sleep&, const Sleep&) = default;
};

struct Wake {
  static constexpr std::uint32_t KIND = 0x202;
  static constexpr std::size_t SIZE = 4;
  std::uint32_t reserved = 0;
  friend bool operator==(const Wake&, const Wake&) = default;
};

// A cap exactly when fps is above 0.
struct SetFrameCap {
  static constexpr std::uint32_t KIND = 0x203;
  static constexpr std::size_t SIZE = 4;
  float fps = 0;
  friend bool operator==(const SetFrameCap&, const SetFrameCap&) = default;
};

// Factor on the host viewport size; the guest library clamps it to 0.1 .. 2.0.
struct SetResolutionScale {
  static constexpr std::uint32_t KIND = 0x204;
  static constexpr std::size_t SIZE = 4;
  float scale = 0;
  friend bool operator==(const SetResolutionScale&, const SetResolutionScale&) = default;
};

struct Spawn {
  static constexpr std::uint32_t KIND = 0x205;
  static constexpr std::size_t SIZE = 112;
  std::uint64_t request_id = 0;
  Transform transform;
  FixedText64 kind{};
  friend bool operator==(const Spawn&, const Spawn&) = default;
};

struct Action {
  static constexpr std::uint32_t KIND = 0x206;
  static constexpr std::size_t SIZE = 112;
  std::uint64_t request_id = 0;
  std::uint64_t entity = 0;
  FixedText64 action{};
  std::array<float, 8> args{};
  friend bool operator==(const Action&, const Action&) = default;
};

struct ActionResult {
  static constexpr std::uint32_t KIND = 0x207;
  static constexpr std::size_t SIZE = 16;
  std::uint64_t request_id = 0;
  std::uint32_t ok = 0;
  std::uint32_t _pad0 = 0;
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

// Any u32 may arrive; values outside the list are shown as "RawInputKind(n)".
enum class RawInputKind : std::uint32_t {
  Key = 1,
  MouseButton = 2,
  Scroll = 3,
  Cursor = 4,
  Text = 5,
  ReleaseAll = 6,
};

// "RawInputKind::Key", or "RawInputKind(9)" for a value outside the list.
std::string to_string(RawInputKind kind);

struct RawInput {
  static constexpr std::uint32_t KIND = 0x208;
  static constexpr std::size_t SIZE = 24;
  RawInputKind kind = RawInputKind::Key;
  std::uint32_t code = 0;
  std::int32_t value = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t _pad0 = 0;
  friend bool operator==(const RawInput&, const RawInput&) = default;
};

struct Teleport {
  static constexpr std::uint32_t KIND = 0x209;
  static constexpr std::size_t SIZE = 48;
  std::uint64_t request_id = 0;
  Transform transform;
  friend bool operator==(const Teleport&, const Teleport&) = default;
};

// Names the guest's bulk-data mapping and its size in bytes.
struct BulkStream {
  static constexpr std::uint32_t KIND = 0x20A;
  static constexpr std::size_t SIZE = 72;
  std::uint64_t size = 0;
  FixedText64 name{};
  friend bool operator==(const BulkStream&, const BulkStream&) = default;
};

// Text kinds: the header record, then the text's bytes to the end of the message.
struct QueryHeader {
  std::uint64_t request_id = 0;
  friend bool operator==(const QueryHeader&, const QueryHeader&) = default;
};

struct QueryReplyHeader {
  std::uint64_t request_id = 0;
  std::uint32_t ok = 0;
  std::uint32_t _pad0 = 0;
  friend bool operator==(const QueryReplyHeader&, const QueryReplyHeader&) = default;
};

struct Query : QueryHeader {
  static constexpr std::uint32_t KIND = 0x20B;
  static constexpr std::size_t HEADER_SIZE = 8;
  std::string text;  // raw bytes, not necessarily valid UTF-8 (read with text_from_bytes)
  friend bool operator==(const Query&, const Query&) = default;
};

struct QueryReply : QueryReplyHeader {
  static constexpr std::uint32_t KIND = 0x20C;
  static constexpr std::size_t HEADER_SIZE = 16;
  std::string text;  // raw bytes, not necessarily valid UTF-8 (read with text_from_bytes)
  friend bool operator==(const QueryReply&, const QueryReply&) = default;
};

// ---- layout checks ---------------------------------------------------------

#define KORVEX_RECORD_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " must lie at " #offset)

static_assert(sizeof(Vec3) == 12 && sizeof(Quat) == 16 && sizeof(Transform) == 40);
KORVEX_RECORD_AT(Transform, rotation, 12);
KORVEX_RECORD_AT(Transform, scale, 28);

static_assert(sizeof(Damage) == Damage::SIZE);
KORVEX_RECORD_AT(Damage, source, 8);
KORVEX_RECORD_AT(Damage, amount, 16);
KORVEX_RECORD_AT(Damage, damage_type, 20);
static_assert(sizeof(ItemUsed) == ItemUsed::SIZE);
KORVEX_RECORD_AT(ItemUsed, target, 8);
KORVEX_RECORD_AT(ItemUsed, item, 16);
static_assert(sizeof(Spawned) == Spawned::SIZE);
KORVEX_RECORD_AT(Spawned, transform, 8);
KORVEX_RECORD_AT(Spawned, kind, 48);
static_assert(sizeof(Died) == Died::SIZE);
KORVEX_RECORD_AT(Died, killer, 8);
static_assert(sizeof(Custom) == Custom::SIZE);
KORVEX_RECORD_AT(Custom, data, 64);
static_assert(sizeof(Sleep) == Sleep::SIZE && sizeof(Wake) == Wake::SIZE);
static_assert(sizeof(SetFrameCap) == SetFrameCap::SIZE);
static_assert(sizeof(SetResolutionScale) == SetResolutionScale::SIZE);
static_assert(sizeof(Spawn) == Spawn::SIZE);
KORVEX_RECORD_AT(Spawn, transform, 8);
KORVEX_RECORD_AT(Spawn, kind, 48);
static_assert(sizeof(Action) == Action::SIZE);
KORVEX_RECORD_AT(Action, entity, 8);
KORVEX_RECORD_AT(Action, action, 16);
KORVEX_RECORD_AT(Action, args, 80);
static_assert(sizeof(ActionResult) == ActionResult::SIZE);
KORVEX_RECORD_AT(ActionResult, ok, 8);
KORVEX_RECORD_AT(ActionResult, _pad0, 12);
static_assert(sizeof(RawInput) == RawInput::SIZE);
KORVEX_RECORD_AT(RawInput, code, 4);
KORVEX_RECORD_AT(RawInput, value, 8);
KORVEX_RECORD_AT(RawInput, x, 12);
KORVEX_RECORD_AT(RawInput, y, 16);
KORVEX_RECORD_AT(RawInput, _pad0, 20);
static_assert(sizeof(Teleport) == Teleport::SIZE);
KORVEX_RECORD_AT(Teleport, transform, 8);
static_assert(sizeof(BulkStream) == BulkStream::SIZE);
KORVEX_RECORD_AT(BulkStream, name, 8);
static_assert(sizeof(QueryHeader) == Query::HEADER_SIZE);
static_assert(sizeof(QueryReplyHeader) == QueryReply::HEADER_SIZE);
KORVEX_RECORD_AT(QueryReplyHeader, ok, 8);
KORVEX_RECORD_AT(QueryReplyHeader, _pad0, 12);

}  // namespace korvex_protocol
