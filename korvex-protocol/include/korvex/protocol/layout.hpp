// The byte layout of the discovery table and of a guest channel.
//
// Every struct here is the exact image of bytes in a shared mapping: fixed-width
// little-endian fields, no implicit padding, sizes and offsets pinned by
// static_assert. Words that both processes touch are only ever accessed through
// std::atomic_ref (see shared_word.hpp); blocks are copied whole under their
// sequence locks (seqlock.hpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/records.hpp"

namespace korvex_protocol {

static_assert(std::endian::native == std::endian::little, "the shared layouts are little-endian");

inline constexpr std::uint32_t MAX_LAYERS = 4;
inline constexpr std::uint32_t LAYER_BUFFERS = 3;

// Magics as the u32 their four ASCII bytes make (first letter at offset 0).
constexpr std::uint32_t magic_word(const char (&m)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(m[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[3])) << 24;
}
inline constexpr std::uint32_t DISCOVERY_MAGIC = magic_word("KDSC");
inline constexpr std::uint32_t CHANNEL_MAGIC = magic_word("KRVX");

// The first 16 bytes of the discovery table and of every channel.
struct MappingHeader {
  std::uint32_t magic;  // written last by the creator; 0 = not initialized yet
  std::uint32_t version;
  std::uint64_t layout_tag;
};
static_assert(sizeof(MappingHeader) == 16);
static_assert(offsetof(MappingHeader, version) == 4 && offsetof(MappingHeader, layout_tag) == 8);

// ---- discovery table -------------------------------------------------------

enum class EntryState : std::uint32_t { Free = 0, Offered = 1, Claimed = 2 };

struct DiscoveryHeader {
  MappingHeader common;
  std::uint32_t creator_pid;
  std::uint32_t capacity;
  std::uint64_t host_heartbeat;  // atomic adds only
};
static_assert(sizeof(DiscoveryHeader) == 32);
static_assert(offsetof(DiscoveryHeader, creator_pid) == 16 && offsetof(DiscoveryHeader, capacity) == 20 &&
              offsetof(DiscoveryHeader, host_heartbeat) == 24);

struct DiscoveryEntry {
  std::uint32_t state;         // EntryState; written last when offered, claimed by compare-and-swap
  std::uint32_t expected_pid;  // 0 accepts any guest
  std::uint32_t claimant_pid;  // written by the guest that claimed the entry
  std::uint32_t reserved;
  std::array<std::uint8_t, 64> game_id;
  std::array<std::uint8_t, 64> channel_name;
};
static_assert(sizeof(DiscoveryEntry) == 144);
static_assert(offsetof(DiscoveryEntry, expected_pid) == 4 && offsetof(DiscoveryEntry, claimant_pid) == 8 &&
              offsetof(DiscoveryEntry, reserved) == 12 && offsetof(DiscoveryEntry, game_id) == 16 &&
              offsetof(DiscoveryEntry, channel_name) == 80);

struct DiscoveryTable {
  DiscoveryHeader header;
  DiscoveryEntry entries[MAX_GUESTS];
};
static_assert(sizeof(DiscoveryTable) == 4640);
static_assert(offsetof(DiscoveryTable, entries) == 32);
inline constexpr std::uint64_t DISCOVERY_SIZE = sizeof(DiscoveryTable);

// ---- channel header and blocks --------------------------------------------

enum class HostState : std::uint32_t { NotReady = 0, Ready = 1, Exiting = 4 };
enum class GuestState : std::uint32_t { None = 0, Connected = 1, Asleep = 2, Closed = 4 };

struct ChannelHeader {
  MappingHeader common;
  std::uint64_t size;  // informative: readers check the mapping's real size
  std::uint32_t host_pid;
  std::uint32_t guest_pid;        // 0 until a guest opens the channel
  std::uint64_t host_heartbeat;   // atomic adds only
  std::uint64_t guest_heartbeat;  // atomic adds only
  std::uint32_t host_state;       // HostState
  std::uint32_t guest_state;      // GuestState
  std::uint32_t adapter_luid_low;
  std::int32_t adapter_luid_high;
  std::array<std::uint8_t, 64> game_id;
};
static_assert(sizeof(ChannelHeader) == 128);
static_assert(offsetof(ChannelHeader, size) == 16 && offsetof(ChannelHeader, host_pid) == 24 &&
              offsetof(ChannelHeader, guest_pid) == 28 && offsetof(ChannelHeader, host_heartbeat) == 32 &&
              offsetof(ChannelHeader, guest_heartbeat) == 40 && offsetof(ChannelHeader, host_state) == 48 &&
              offsetof(ChannelHeader, guest_state) == 52 && offsetof(ChannelHeader, adapter_luid_low) == 56 &&
              offsetof(ChannelHeader, adapter_luid_high) == 60 && offsetof(ChannelHeader, game_id) == 64);

// The host's camera, so that the guest can render the same view. Matrices are
// 4 x 4, column by column (x, y, z basis then the origin).
struct Camera {
  std::uint64_t camera_id;
  std::array<float, 16> view;    // inverse of the camera's global transform
  std::array<float, 16> camera;  // the camera's global transform
  float fov;                     // degrees
  float aspect;                  // width / height
  float near_plane;
  float far_plane;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(Camera) == 160);
static_assert(offsetof(Camera, view) == 8 && offsetof(Camera, camera) == 72 && offsetof(Camera, fov) == 136 &&
              offsetof(Camera, aspect) == 140 && offsetof(Camera, near_plane) == 144 &&
              offsetof(Camera, far_plane) == 148 && offsetof(Camera, width) == 152 && offsetof(Camera, height) == 156);

namespace InputFlags {
inline constexpr std::uint64_t POSSESSED = 1;
}

// What the player does while possessing the game's character.
struct InputState {
  std::uint64_t input_id;
  std::uint64_t buttons;  // bit 0 Space, 1 Left Control, 2 Left Shift, 3 mouse 1, 4 mouse 3
  float move_x;           // +1 D, -1 A
  float move_y;           // +1 W, -1 S
  std::array<std::uint8_t, 8> reserved;
  float look_yaw;
  float look_pitch;
  std::uint64_t flags;  // InputFlags; the host writes 3
};
static_assert(sizeof(InputState) == 48);
static_assert(offsetof(InputState, buttons) == 8 && offsetof(InputState, move_x) == 16 &&
              offsetof(InputState, move_y) == 20 && offsetof(InputState, reserved) == 24 &&
              offsetof(InputState, look_yaw) == 32 && offsetof(InputState, look_pitch) == 36 &&
              offsetof(InputState, flags) == 40);

namespace LayerFlags {
inline constexpr std::uint32_t CPU = 1;
inline constexpr std::uint32_t FLIP_Y = 2;
}  // namespace LayerFlags

struct LayerDesc {
  std::uint32_t kind;       // 0 no layer, 1 a layer
  std::uint32_t placement;  // CPU layers: 0 in the world, 3 above other overlays, else on the screen
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t color_format;  // DXGI format number
  std::uint32_t depth_format;  // 0 none, 41 R32_FLOAT
  std::uint32_t buffer_count;  // readers use at most LAYER_BUFFERS
  std::uint32_t reserved;
  std::uint32_t adapter_luid_low;
  std::int32_t adapter_luid_high;
  std::uint32_t generation;
  std::uint32_t flags;  // LayerFlags
  std::array<std::uint8_t, 64> name;
};
static_assert(sizeof(LayerDesc) == 112);
static_assert(offsetof(LayerDesc, placement) == 4 && offsetof(LayerDesc, width) == 8 &&
              offsetof(LayerDesc, height) == 12 && offsetof(LayerDesc, color_format) == 16 &&
              offsetof(LayerDesc, depth_format) == 20 && offsetof(LayerDesc, buffer_count) == 24 &&
              offsetof(LayerDesc, reserved) == 28 && offsetof(LayerDesc, adapter_luid_low) == 32 &&
              offsetof(LayerDesc, adapter_luid_high) == 36 && offsetof(LayerDesc, generation) == 40 &&
              offsetof(LayerDesc, flags) == 44 && offsetof(LayerDesc, name) == 48);

struct LayerSet {
  std::array<LayerDesc, MAX_LAYERS> layers;
};
static_assert(sizeof(LayerSet) == 448);

enum class BufferState : std::uint32_t { Free = 0, Writing = 1, Published = 2, Held = 3 };

struct LayerBuffer {
  std::uint32_t state;  // BufferState; moved by compare-and-swap
  std::uint32_t generation;
  std::uint64_t frame_id;
  std::uint64_t ready_value;
  std::uint64_t camera_id;
  std::uint64_t release_mark;  // written by the host
};
static_assert(sizeof(LayerBuffer) == 40);
static_assert(offsetof(LayerBuffer, generation) == 4 && offsetof(LayerBuffer, frame_id) == 8 &&
              offsetof(LayerBuffer, ready_value) == 16 && offsetof(LayerBuffer, camera_id) == 24 &&
              offsetof(LayerBuffer, release_mark) == 32);

struct LayerBufferTable {
  LayerBuffer buffers[MAX_LAYERS][LAYER_BUFFERS];
};
static_assert(sizeof(LayerBufferTable) == 480);

// One pose entry: a transform's 40 bytes, copied and recorded whole but
// interpreted by no part of the system.
using PoseEntry = std::array<std::uint8_t, 40>;
inline constexpr std::uint32_t MAX_POSE_ENTRIES = 64;

static_assert(sizeof(Transform) == 40 && sizeof(Vec3) == 12);

struct Pose {
  std::uint64_t pose_id;       // 1 for the first write, then +1 per write
  std::uint64_t game_pose_id;  // the game's own id, passed through
  Transform transform;
  std::uint32_t entry_count;  // 0 to 64 (readers clamp)
  std::array<PoseEntry, MAX_POSE_ENTRIES> entries;
  std::array<std::uint8_t, 4> reserved;
};
static_assert(sizeof(Pose) == 2624);
static_assert(offsetof(Pose, game_pose_id) == 8 && offsetof(Pose, transform) == 16 &&
              offsetof(Pose, entry_count) == 56 && offsetof(Pose, entries) == 60 && offsetof(Pose, reserved) == 2620);

namespace ViewFlags {
inline constexpr std::uint32_t IN_WORLD = 1;
inline constexpr std::uint32_t ON_GROUND = 2;
inline constexpr std::uint32_t SCREEN_OPEN = 4;
inline constexpr std::uint32_t DEAD = 8;
}  // namespace ViewFlags

struct View {
  std::uint64_t view_id;
  Vec3 eye;
  float fov;
  std::uint32_t camera_mode;
  float camera_distance;
  std::uint32_t flags;  // ViewFlags
  std::array<std::uint8_t, 4> reserved;
};
static_assert(sizeof(View) == 40);
static_assert(offsetof(View, eye) == 8 && offsetof(View, fov) == 20 && offsetof(View, camera_mode) == 24 &&
              offsetof(View, camera_distance) == 28 && offsetof(View, flags) == 32 && offsetof(View, reserved) == 36);

// ---- rings -------------------------------------------------------------

inline constexpr std::uint32_t RING_SLOTS = 1024;
inline constexpr std::uint32_t FRAGMENT_BYTES = 240;
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = RING_SLOTS * FRAGMENT_BYTES;  // 245760

namespace SlotFlags {
inline constexpr std::uint32_t FIRST = 1;
inline constexpr std::uint32_t LAST = 2;
}  // namespace SlotFlags

struct RingHeader {
  std::uint32_t write_counter;  // slots written, wrapping at 2^32; the writer's
  std::uint32_t read_counter;   // slots consumed, wrapping at 2^32; the reader's
  std::uint32_t capacity;       // 1024, set at creation (readers do not consult it)
  std::uint32_t dropped;        // messages refused because the ring was full (atomic adds)
};
static_assert(sizeof(RingHeader) == 16);

struct SlotHeader {
  std::uint32_t kind;
  std::uint32_t flags;  // SlotFlags
  std::uint32_t total_length;
  std::uint32_t fragment_length;
};
static_assert(sizeof(SlotHeader) == 16);

struct Slot {
  SlotHeader header;
  std::array<std::uint8_t, FRAGMENT_BYTES> bytes;
};
static_assert(sizeof(Slot) == 256);

struct Ring {
  RingHeader header;
  Slot slots[RING_SLOTS];
};
static_assert(sizeof(Ring) == 262160);

// ---- the channel mapping -------------------------------------------------

struct ChannelLayout {
  ChannelHeader header;
  std::uint64_t camera_sequence;
  Camera camera;
  std::uint64_t input_sequence;
  InputState input;
  std::uint64_t layer_set_sequence;
  LayerSet layer_set;
  LayerBufferTable layer_buffers;
  std::uint64_t pose_sequence;
  Pose pose;
  std::uint64_t view_sequence;
  View view;
  Ring host_to_guest;
  Ring guest_to_host;
};
static_assert(offsetof(ChannelLayout, camera_sequence) == 0x0080 && offsetof(ChannelLayout, camera) == 0x0088);
static_assert(offsetof(ChannelLayout, input_sequence) == 0x0128 && offsetof(ChannelLayout, input) == 0x0130);
static_assert(offsetof(ChannelLayout, layer_set_sequence) == 0x0160 && offsetof(ChannelLayout, layer_set) == 0x0168);
static_assert(offsetof(ChannelLayout, layer_buffers) == 0x0328);
static_assert(offsetof(ChannelLayout, pose_sequence) == 0x0508 && offsetof(ChannelLayout, pose) == 0x0510);
static_assert(offsetof(ChannelLayout, view_sequence) == 0x0F50 && offsetof(ChannelLayout, view) == 0x0F58);
static_assert(offsetof(ChannelLayout, host_to_guest) == 0x0F80 && offsetof(ChannelLayout, guest_to_host) == 0x40F90);
static_assert(sizeof(ChannelLayout) == 528288);
inline constexpr std::uint64_t CHANNEL_SIZE = sizeof(ChannelLayout);
inline constexpr std::uint64_t CHANNEL_HEADER_SIZE = sizeof(ChannelHeader);

}  // namespace korvex_protocol
