// The guest of the mesh tests: claims the host's offer for its game id, puts
// its character at (5, 0, -3) in the Pose block and sends its meshes:
//
//   texture 1   4 x 2, texel (x, y) = bytes x, y, 77, 255
//   mesh 10     in the world at (1, 2, 3), in two parts: 3 vertices cut-out
//               and 7 vertices blended, both with texture 1; three lights
//   mesh 11     attached to the pose at (0, 1, 0), one part of 6 vertices
//
// Then it beats and answers every Query; "region" sends texel (1, 0) of
// texture 1 anew as bytes 200, 201, 202, 255; "move" puts the character at
// (8, 0, 8); "remove" removes mesh 11; "again" sends texture 1, meshes 10 and
// 11 and their lights anew, as a new update of each; "exit" ends the process. It also ends
// when the host state becomes 4 (exiting), or after 30 s without the host.
//
// Hostile, instead of its meshes (the second argument):
//   flood N     N meshes of one triangle each, under the new ids 1000 on, as
//               fast as the ring takes them
//   nonfinite   one-triangle meshes 1 to 7 whose values can't be drawn (a
//               position NaN, +inf, -inf or 1e38, a u NaN, a v +inf, an origin
//               NaN), mesh 8 of 30,000 such vertices in 4 parts, then mesh
//               99, a good one, and its three lights (one at a NaN position)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "../support/guest_connect.hpp"
#include "../support/guest_loop.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/messages.hpp"

namespace kp = korvex_protocol;
using namespace std::chrono_literals;

namespace {

// The update every part sent belongs to; "again" starts the next.
uint64_t g_update = 1;

template <class M>
void send_all(kp::GuestChannel& channel, const M& message) {
  while (channel.send(message) == kp::ring::PushResult::Full) {
    channel.beat();
    std::this_thread::sleep_for(1ms);
  }
}

void put_character(kp::GuestChannel& channel, uint64_t pose_id, kp::Vec3 at) {
  kp::Pose pose{};
  pose.pose_id = pose_id;
  pose.transform.position = at;
  pose.transform.rotation.w = 1;
  pose.transform.scale = {1, 1, 1};
  channel.write_pose(pose);
}

std::vector<kp::MeshVertex> triangles(size_t count, uint32_t flags) {
  std::vector<kp::MeshVertex> out;
  for (size_t i = 0; i < count; ++i) {
    kp::MeshVertex v;
    v.position = {float(i / 3), float(i % 3 == 1), float(i % 3 == 2)};
    v.u = float(i % 2);
    v.v = float(i % 3 == 2);
    v.color = 0xFFFFFFFFu;
    v.normal_glow = 0x0000007Fu;
    v.flags = flags;
    out.push_back(v);
  }
  return out;
}

kp::MeshPart part(uint64_t mesh, uint32_t index, uint32_t count, uint32_t flags, kp::MeshAttach attach, kp::Vec3 origin,
                  std::vector<kp::MeshVertex> vertices) {
  kp::MeshPart p;
  p.mesh = mesh;
  p.update_id = g_update;
  p.part = index;
  p.part_count = count;
  p.texture = 1;
  p.flags = flags;
  p.attach = attach;
  p.origin = origin;
  p.vertices = std::move(vertices);
  return p;
}

void send_world(kp::GuestChannel& channel) {
  kp::MeshTexture texture;
  texture.texture = 1;
  texture.width = texture.region_width = 4;
  texture.height = texture.region_height = 2;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) texture.texels.push_back({x | y << 8 | 77u << 16 | 255u << 24});
  send_all(channel, texture);
  send_all(channel, part(10, 1, 2, 1, kp::MeshAttach::World, {1, 2, 3}, triangles(7, 0)));
  send_all(channel, part(11, 0, 1, 0, kp::MeshAttach::Pose, {0, 1, 0}, triangles(6, 0)));
  send_all(channel, part(10, 0, 2, 0, kp::MeshAttach::World, {1, 2, 3}, triangles(3, kp::VERTEX_CUTOUT)));
  kp::MeshLights lights;
  lights.mesh = 10;
  lights.light_count = 3;
  for (int i = 0; i < 3; ++i) {
    kp::MeshLight light;
    light.position = {0, float(i), 0};
    light.color = 0x0000FF00u;
    light.range = 8;
    light.energy = 1;
    lights.lights.push_back(light);
  }
  send_all(channel, lights);
}

void send_flood(kp::GuestChannel& channel, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    send_all(channel,
             part(1000 + i, 0, 1, 0, kp::MeshAttach::World, {float(i % 64), 0, float(i / 64)}, triangles(3, 0)));
    if (i % 256 == 0) channel.beat();
  }
}

void send_nonfinite(kp::GuestChannel& channel) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (uint64_t mesh = 1; mesh <= 7; ++mesh) {
    std::vector<kp::MeshVertex> vertices = triangles(3, 0);
    kp::Vec3 origin{0, 0, 0};
    switch (mesh) {
      case 1: vertices[0].position.x = nan; break;
      case 2: vertices[1].position.y = inf; break;
      case 3: vertices[2].position.z = -inf; break;
      case 4: vertices[1].position.x = 1e38f; break;
      case 5: vertices[0].u = nan; break;
      case 6: vertices[2].v = inf; break;
      case 7: origin.y = nan; break;
    }
    send_all(channel, part(mesh, 0, 1, 0, kp::MeshAttach::World, origin, std::move(vertices)));
  }
  for (uint32_t index = 0; index < 4; ++index) {
    std::vector<kp::MeshVertex> vertices = triangles(7500, 0);
    for (kp::MeshVertex& v : vertices) v.position = {nan, -inf, 1e38f};
    send_all(channel, part(8, index, 4, 0, kp::MeshAttach::World, {0, 0, 0}, std::move(vertices)));
  }
  kp::MeshLights lights;
  lights.mesh = 99;
  lights.light_count = 3;
  for (int i = 0; i < 3; ++i) {
    kp::MeshLight light;
    light.position = {i == 1 ? nan : float(i), 0, 0};
    light.color = 0x0000FF00u;
    light.range = 8;
    light.energy = 1;
    lights.lights.push_back(light);
  }
  // The mesh before its lights: lights for a mesh that has no node by the
  // next frame are dropped, so lights sent first and taken a frame before
  // their mesh would be lost.
  send_all(channel, part(99, 0, 1, 0, kp::MeshAttach::World, {1, 2, 3}, triangles(3, 0)));
  send_all(channel, lights);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mesh_guest GAME_ID [flood N | nonfinite]\n");
    return 1;
  }
  auto channel = korvex_godot::testing::connect_guest(argv[1]);
  if (!channel) return 2;
  uint64_t pose_id = 1;
  put_character(*channel, pose_id, {5, 0, -3});
  channel->set_guest_state(kp::GuestState::Connected);
  channel->beat();
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "flood" && argc > 3)
    send_flood(*channel, std::strtoull(argv[3], nullptr, 10));
  else if (mode == "nonfinite")
    send_nonfinite(*channel);
  else
    send_world(*channel);

  return korvex_godot::testing::run_guest_loop(*channel, [&](const kp::Message& m) -> std::optional<int> {
    const auto* q = m.get_if<kp::Query>();
    if (!q) return std::nullopt;
    kp::QueryReply reply;
    reply.request_id = q->request_id;
    reply.ok = 1;
    reply.text = q->text;
    send_all(*channel, reply);
    if (q->text == "exit") return 0;
    if (q->text == "move") put_character(*channel, ++pose_id, {8, 0, 8});
    if (q->text == "again") {
      ++g_update;
      send_world(*channel);
    }
    if (q->text == "remove") send_all(*channel, part(11, 0, 0, 0, kp::MeshAttach::Pose, {0, 0, 0}, {}));
    if (q->text == "region") {
      kp::MeshTexture region;
      region.texture = 1;
      region.width = 4;
      region.height = 2;
      region.x = 1;
      region.region_width = region.region_height = 1;
      region.texels.push_back({200u | 201u << 8 | 202u << 16 | 255u << 24});
      send_all(*channel, region);
    }
    return std::nullopt;
  });
}
