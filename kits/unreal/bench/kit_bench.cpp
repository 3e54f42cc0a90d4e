// The kit's per-pass costs beside a reference measured in the same run:
// a pass of 4096 entities (conversion to host units and the ring messages of
// the list) beside a memcpy of the same records; finishing one column (1089
// samples to chunk records) beside clip_triangle_to_box of its 2048 triangles
// alone. Aim: each under 1 ms.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "coords.hpp"
#include "korvex/guest/sampler.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/chunks.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/timing.hpp"

namespace kp = korvex_protocol;
using korvex_unreal::KitAnchor;
namespace coords = korvex_unreal::coords;

int main() {
  constexpr std::size_t ENTITIES = 4096;
  const KitAnchor anchor{100, 200, 0, 30};
  auto channel = kp::Channel::create("Local\\Korvex_KitBench_" + std::to_string(std::rand()), "bench");
  if (!channel) {
    std::fprintf(stderr, "no channel: %s\n", channel.error().text().c_str());
    return 1;
  }
  std::vector<kp::EntityInfo> infos(ENTITIES);
  std::vector<std::uint8_t> ring_bytes;
  const double pass = korvex_testing::best_seconds(20, [&] {
    for (std::size_t i = 0; i < ENTITIES; ++i) {
      kp::EntityInfo info{};
      info.entity = i;
      const auto p = coords::game_to_host(anchor, {double(i), 2.0 * double(i), 50.0});
      info.transform.position = {float(p.x), float(p.y), float(p.z)};
      const auto q = coords::game_rotation_to_host(anchor, 0, double(i % 360), 0);
      info.transform.rotation = {float(q.x), float(q.y), float(q.z), float(q.w)};
      info.transform.scale = {1, 1, 1};
      kp::names::write_fixed(info.kind, "walker");
      kp::names::write_fixed(info.name, "bench entity");
      infos[i] = info;
    }
    for (std::size_t from = 0; from < ENTITIES; from += 64) {
      kp::EntityList list;
      list.list_id = 1;
      list.part = std::uint32_t(from / 64);
      list.part_count = std::uint32_t(ENTITIES / 64);
      list.entities.assign(infos.begin() + std::ptrdiff_t(from), infos.begin() + std::ptrdiff_t(from + 64));
      if (channel->send(kp::Message(std::move(list))) != kp::ring::PushResult::Sent) {
        // The host reads its ring; here the bench empties it.
        std::uint32_t kind = 0;
        while (kp::ring::read_into(channel->guest_to_host(), kind, ring_bytes) == kp::ring::ReadStatus::Message) {
        }
      }
    }
    std::uint32_t kind = 0;
    while (kp::ring::read_into(channel->guest_to_host(), kind, ring_bytes) == kp::ring::ReadStatus::Message) {
    }
  });
  std::vector<kp::EntityInfo> copy(ENTITIES);
  const double memcpy_seconds = korvex_testing::best_seconds(
      20, [&] { std::memcpy(copy.data(), infos.data(), ENTITIES * sizeof(kp::EntityInfo)); });

  std::vector<float> samples(korvex_guest::CollisionSampler::SAMPLES);
  for (int r = 0; r < 33; ++r)
    for (int c = 0; c < 33; ++c) samples[std::size_t(r) * 33 + c] = 3.5f + 0.25f * std::sin(float(r + c));
  const double column = korvex_testing::best_seconds(20, [&] {
    auto records = korvex_guest::CollisionSampler::column_chunks(0, 0, samples);
    if (records.empty()) std::abort();
  });
  std::vector<kp::Triangle> triangles;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) {
      auto p = [&](int rr, int cc) { return kp::Vec3{0.5f * cc, samples[std::size_t(rr) * 33 + cc], 0.5f * rr}; };
      triangles.push_back({p(r, c), p(r + 1, c), p(r, c + 1)});
      triangles.push_back({p(r, c + 1), p(r + 1, c), p(r + 1, c + 1)});
    }
  std::vector<kp::Triangle> out;
  const double clip = korvex_testing::best_seconds(20, [&] {
    out.clear();
    for (const auto& t : triangles) kp::clip_triangle_to_box(t, {0, 0, 0}, {16, 16, 16}, out);
  });
  std::printf("entity pass (4096 entities)   %9.3f ms   memcpy of the records %9.3f ms\n", pass * 1e3,
              memcpy_seconds * 1e3);
  std::printf("column finish (1089 samples)  %9.3f ms   clip of 2048 triangles %9.3f ms\n", column * 1e3, clip * 1e3);
  return 0;
}
