// The kit's per-pass costs beside a reference measured in the same run:
// a pass of 4096 entities through the exports (conversion to host units and
// the ring messages of the list, which the host side here reads back) beside
// a memcpy of the same records; finishing one column (1089 samples to chunk
// records) beside clip_triangle_to_box of its 2048 triangles alone. Aim: each
// under 1 ms.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/guest/sampler.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/chunks.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/unreal/exports.h"
#include "link.hpp"
#include "process_link.hpp"

namespace kp = korvex_protocol;

// Plays both sides in one process. The discovery entry and the channel are made before the kit is
// told to connect, and a failed setup returns 1, because the timings would then describe no real
// work.
int main() {
  constexpr std::size_t ENTITIES = 4096;
  // The process id in both names keeps two benches running at the same time from sharing objects.
  const std::string pid = std::to_string(korvex_base::system::current_process_id());
  const std::string discovery_name = "Local\\Korvex_KitBench_disc_" + pid;
  const std::string channel_name = "Local\\Korvex_KitBench_ch_" + pid;
  auto discovery = kp::Discovery::create(discovery_name);
  auto channel = kp::Channel::create(channel_name, "kit.bench");
  if (!discovery || !channel || !discovery->register_entry("kit.bench", 0, channel_name)) {
    std::fprintf(stderr, "no host side for the bench\n");
    return 1;
  }
  channel->set_host_state(1u);
  korvex_unreal::set_discovery_name_for_tests(discovery_name);
  const std::string id = "kit.bench";
  korvex_kit_connect(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
  // Waits at most 2000 rounds of 5 ms, about 10 s, and beats the channel in each round; it ends as
  // soon as the connection count leaves 0.
  for (int i = 0; i < 2000 && korvex_unreal::kit_link()->connections.load() == 0; ++i) {
    channel->beat();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (korvex_unreal::kit_link()->connections.load() == 0) {
    std::fprintf(stderr, "the kit didn't connect\n");
    return 1;
  }
  korvex_kit_set_anchor(100, 200, 0, 30);
  const std::string kind = "walker", name = "bench entity";
  std::vector<std::uint8_t> ring_bytes;
  std::uint64_t lists = 0;
  // Each run sends the whole pass and then reads the ring until no message is left, so the time
  // covers both sides and the next run doesn't start behind old messages.
  const double pass = korvex_testing::best_seconds(20, [&] {
    for (std::size_t i = 0; i < ENTITIES; ++i) {
      const double d = double(i);
      // The values differ per entity: number 400 gives 400, 400 and 800 for the first three, and
      // its sixth value wraps from 400 to 40.
      const double values[16] = {d, d, 2 * d, 50, 0, std::fmod(d, 360.0), 0, -30, -30, 0, 30, 30, 180, 80, 100, 1};
      korvex_kit_entity(values, reinterpret_cast<const std::uint8_t*>(kind.data()), kind.size(),
                        reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    }
    korvex_kit_entities_done();
    std::uint32_t message_kind = 0;
    // The count adds up over the runs; it serves only to tell whether a list arrived.
    while (kp::ring::read_into(channel->guest_to_host(), message_kind, ring_bytes) == kp::ring::ReadStatus::Message)
      lists += message_kind == kp::EntityList::KIND;
  });
  if (lists == 0) {
    std::fprintf(stderr, "no entity list reached the host\n");
    return 1;
  }
  std::vector<kp::EntityInfo> infos(ENTITIES), copy(ENTITIES);
  const double memcpy_seconds = korvex_testing::best_seconds(
      20, [&] { std::memcpy(copy.data(), infos.data(), ENTITIES * sizeof(kp::EntityInfo)); });
  // The measurements below need neither the link nor the channel.
  korvex_kit_stop();

  // A grid of 33 by 33 samples, stored row by row at r * 33 + c. The heights stay between 3.25 and
  // 3.75, inside the 0 to 16 box used for clipping.
  std::vector<float> samples(korvex_guest::CollisionSampler::SAMPLES);
  for (int r = 0; r < 33; ++r)
    for (int c = 0; c < 33; ++c) samples[std::size_t(r) * 33 + c] = 3.5f + 0.25f * std::sin(float(r + c));
  const double column = korvex_testing::best_seconds(20, [&] {
    auto records = korvex_guest::CollisionSampler::column_chunks(0, 0, samples);
    if (records.empty()) std::abort();
  });
  std::vector<kp::Triangle> triangles;
  // 32 by 32 cells of two triangles make 2048. With a spacing of 0.5 the last sample lies at 32 *
  // 0.5 = 16, the edge of the box.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) {
      auto p = [&](int rr, int cc) { return kp::Vec3{0.5f * cc, samples[std::size_t(rr) * 33 + cc], 0.5f * rr}; };
      triangles.push_back({p(r, c), p(r + 1, c), p(r, c + 1)});
      triangles.push_back({p(r, c + 1), p(r + 1, c), p(r + 1, c + 1)});
    }
  std::vector<kp::Triangle> out;
  const double clip = korvex_testing::best_seconds(20, [&] {
    // Clearing keeps the vector's capacity, so later runs don't pay for its growth again.
    out.clear();
    for (const auto& t : triangles) kp::clip_triangle_to_box(t, {0, 0, 0}, {16, 16, 16}, out);
  });
  std::printf("entity pass (4096 entities)   %9.3f ms   memcpy of the records %9.3f ms\n", pass * 1e3,
              memcpy_seconds * 1e3);
  std::printf("column finish (1089 samples)  %9.3f ms   clip of 2048 triangles %9.3f ms\n", column * 1e3, clip * 1e3);
  return 0;
}
