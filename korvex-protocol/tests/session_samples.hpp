// The messages of the session test: every kind of the protocol, with texts,
// elements and fragmented sizes up to the largest a ring carries, shared by
// the test and its guest program.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace korvex_protocol::testing {

inline FixedText64 text64(const std::string& text) {
  FixedText64 field{};
  names::write_fixed(field, text);
  return field;
}

// Every variant once (seed makes the two directions differ), then messages
// that take several ring slots, the last one exactly the largest message.
inline std::vector<Message> session_samples(std::uint32_t seed, const std::string& bulk_name = "Local\\Korvex_NoBulk") {
  const float f = static_cast<float>(seed);
  const Transform at{{f, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}};
  FixedText128 data{};
  names::write_fixed(data, "data " + std::to_string(seed) + " \xC3\xA9");
  EntityInfo info{};
  info.entity = seed;
  info.transform = at;
  info.health = 5;
  info.kind = text64("npc");
  info.name = text64("name " + std::to_string(seed));
  const Triangle triangle{{f, 0, 0}, {1, f, 0}, {0, 0, f}};
  std::vector<Message> all = {
      Damage{seed, 2, 3.5f, 4},
      ItemUsed{seed, 6, text64("potion")},
      Spawned{seed, at, text64("crate")},
      Died{seed, 8},
      Custom{text64("door " + std::to_string(seed)), data},
      Sleep{},
      Wake{},
      SetFrameCap{30 + f},
      SetResolutionScale{0.5f},
      Spawn{seed, at, text64("barrel")},
      Action{seed, 11, text64("jump"), {1, 2, 3, 4, 5, 6, 7, f}},
      ActionResult{seed, 1, 0},
      RawInput{RawInputKind::Key, 4, 1, 0, 0, 0},
      Teleport{seed, at},
      BulkStream{1u << 16, text64(bulk_name)},
      Query{{seed}, "where is " + std::to_string(seed) + "?"},
      QueryReply{{seed, 1, 0}, "here \xE2\x9C\x93"},
      CollisionChunk{{1, 2, -3, seed, 16.0f, 2}, {triangle, triangle}},
      EntityList{{seed, 0, 1}, {info, info, info}},
      MeshTexture{{seed, 2, 2, 0, 0, 2, 2, 0}, {Texel{1}, Texel{2}, Texel{3}, Texel{seed}}},
      MeshPart{{seed, 1, 0, 1, 7, 1, MeshAttach::Pose, {0, 1, 0}}, {MeshVertex{{1, 2, 3}, 0, 1, seed, 0, 0}}},
      MeshLights{{seed, 1, 0}, {MeshLight{{0, 3, 0}, 0xFFFFFF, 10, 2, 0}}},
      MeshClear{},
      Unknown{0x7A00 + seed, {1, 2, 3, static_cast<std::uint8_t>(seed)}},
  };
  // Fragmented: 241 bytes (two slots), about 100 KB, and exactly 245760 bytes (the whole ring).
  all.push_back(Query{{seed}, std::string(241 - 8, 'q')});
  EntityList many{{seed + 1, 0, 1}, std::vector<EntityInfo>(470, info)};
  all.push_back(many);
  CollisionChunk largest{{0, 0, 0, seed, 16.0f, 6826}, std::vector<Triangle>(6826, triangle)};
  all.push_back(largest);
  return all;
}

inline constexpr std::uint32_t GUEST_SEED = 1;
inline constexpr std::uint32_t HOST_SEED = 2;
inline constexpr std::uint32_t BULK_RECORDS = 400;
inline constexpr std::uint32_t POSES = 20;

inline Pose session_pose(std::uint64_t id) {
  Pose pose{};
  pose.pose_id = id;
  pose.game_pose_id = 100 + id;
  pose.transform = {{float(id), 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
  pose.entry_count = static_cast<std::uint32_t>(id % 3);
  for (auto& entry : pose.entries) entry.fill(static_cast<std::uint8_t>(id));
  return pose;
}

inline View session_view(std::uint64_t id) {
  View view{};
  view.view_id = id;
  view.eye = {float(id), 1.7f, 0};
  view.fov = 70;
  view.flags = ViewFlags::IN_WORLD;
  return view;
}

}  // namespace korvex_protocol::testing
