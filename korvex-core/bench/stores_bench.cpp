// Speed of the shared stores, each figure beside a reference measured in the
// same run:
//   - clipping and storing a scene of 100k triangles (reference: memcpy of the
//     same triangle bytes);
//   - window syncs of a consumer moving through 10k chunks, hub form and guest
//     form with its chunk messages (reference: 196 lookups in a plain
//     unordered_map of the same size);
//   - near queries over 4096 entities (reference: a bare loop over a vector of
//     4096 positions computing the same squared distances).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/core/entities.hpp"
#include "korvex/core/world_messages.hpp"

using namespace korvex_core;
using namespace korvex_core::collision;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, which never runs backwards, so a change of the system time can't distort
// a figure.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

volatile std::uint64_t g_sink = 0;

// 100k triangles of about 2 units over a 640 × 32 × 640 area; many cross a
// chunk face. Grouped by every chunk their bounds touch, as a guest sends them.
std::map<ChunkKey, std::vector<Triangle>> scene(std::size_t count, std::mt19937& rng) {
  // The offsets reach 2 units either way from the first corner, so a corner at y = 1 can have a
  // neighbour at y = -0.5. The scene thus reaches a little beyond its area, and below zero.
  std::uniform_real_distribution<float> xz(0.0f, 640.0f), y(0.0f, 32.0f), d(-2.0f, 2.0f);
  std::map<ChunkKey, std::vector<Triangle>> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 a{xz(rng), y(rng), xz(rng)};
    // Braced initialisers are evaluated left to right, so the random draws land on the same
    // coordinates each time. Parentheses would leave that order open.
    const Triangle t{a, Vec3{a.x + d(rng), a.y + d(rng), a.z + d(rng)}, Vec3{a.x + d(rng), a.y + d(rng), a.z + d(rng)}};
    const ChunkKey lo = chunk_of_point(
        Vec3{std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z})});
    const ChunkKey hi = chunk_of_point(
        Vec3{std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z})});
    // Both ends are included. Bounds from chunk (0,0,0) to (1,0,1) put four copies of the triangle
    // in the map. The test is on the bounding box, so a chunk can get a triangle that only its box
    // touches.
    for (std::int32_t cy = lo.y; cy <= hi.y; ++cy)
      for (std::int32_t cz = lo.z; cz <= hi.z; ++cz)
        for (std::int32_t cx = lo.x; cx <= hi.x; ++cx) chunks[ChunkKey{cx, cy, cz}].push_back(t);
  }
  return chunks;
}

// `sent` counts a triangle once for each chunk it was copied to, so it can exceed the 100,000 of
// the scene. The three speeds are all worked out from `sent`, which makes them comparable.
void bench_put_chunk(std::mt19937& rng) {
  constexpr std::size_t TRIANGLES = 100000;
  const auto chunks = scene(TRIANGLES, rng);
  std::size_t sent = 0;
  for (const auto& [key, triangles] : chunks) sent += triangles.size();

  CollisionStore store;
  auto start = Clock::now();
  for (const auto& [key, triangles] : chunks) store.put_chunk("game", key, triangles);
  const double first = seconds_since(start);
  start = Clock::now();
  // Repeats the first pass with the same source, keys and triangles, so the store meets only
  // content it already has.
  for (const auto& [key, triangles] : chunks) store.put_chunk("game", key, triangles);
  const double resend = seconds_since(start);
  // Only `game` has put anything into this store, so the first entry is its own.
  const SourceStats stats = store.source_stats()[0];

  std::vector<Triangle> flat;
  for (const auto& [key, triangles] : chunks) flat.insert(flat.end(), triangles.begin(), triangles.end());
  // The vector is zeroed on creation, so its memory has been touched before the clock starts and
  // the copies don't pay for first use.
  std::vector<Triangle> copy(flat.size());
  start = Clock::now();
  constexpr int COPIES = 20;
  for (int i = 0; i < COPIES; ++i) {
    std::memcpy(copy.data(), flat.data(), flat.size() * sizeof(Triangle));
    // Reads one copied value after each pass, so the memcpy has a use and can't be removed.
    g_sink = g_sink + copy[static_cast<std::size_t>(i) % copy.size()].a.x;
  }
  const double copy_time = seconds_since(start) / COPIES;

  std::printf(
      "collision store: %zu-triangle scene, %zu chunks, %zu triangles sent (crossing ones to every chunk they touch), "
      "%zu stored\n",
      TRIANGLES, chunks.size(), sent, stats.triangles);
  std::printf("  clip and store      %8.2f M triangles/s  (%.1f ms for the scene)\n", sent / first / 1e6, first * 1e3);
  std::printf("  unchanged resend    %8.2f M triangles/s  (%.1f ms, no version taken)\n", sent / resend / 1e6,
              resend * 1e3);
  std::printf("  reference: memcpy   %8.2f M triangles/s  (%.3f ms)\n", sent / copy_time / 1e6, copy_time * 1e3);
}

void bench_window(std::mt19937& rng) {
  // 10,000 chunks: a 100 × 100 grid at y = 0, each with 24 triangles.
  CollisionStore store;
  // Corners start at 0.5 to 14 and go at most 1 further, so a triangle stays inside its own
  // 16-unit chunk. For x = 3 the corners lie between 48.5 and 63, short of the next chunk at 64.
  std::uniform_real_distribution<float> in(0.5f, 14.0f);
  for (std::int32_t x = 0; x < 100; ++x) {
    for (std::int32_t z = 0; z < 100; ++z) {
      std::vector<Triangle> triangles;
      for (int i = 0; i < 24; ++i) {
        const Vec3 a{x * 16.0f + in(rng), in(rng), z * 16.0f + in(rng)};
        triangles.push_back(Triangle{a, Vec3{a.x + 1, a.y, a.z}, Vec3{a.x, a.y + 1, a.z + 1}});
      }
      store.put_chunk("game", ChunkKey{x, 0, z}, triangles);
    }
  }
  // The filter names only `korvex`, while all the chunks here are put by `game`.
  const SourceFilter filter = SourceFilter::except({"korvex"});

  // The consumer walks a diagonal across the grid, 2 units a frame, and back.
  std::vector<Vec3> path;
  for (int i = 0; i <= 1100; ++i) path.push_back(Vec3{8.0f + i * 1.4f, 8.0f, 8.0f + i * 1.4f});
  // The way back is another diagonal: x falls from 1548 to 8 while z rises from 52 to 1592.
  // Between the two loops the consumer jumps from z = 1548 to z = 52 in a single frame, and that
  // pass is among the measured ones.
  for (int i = 1100; i >= 0; --i) path.push_back(Vec3{8.0f + i * 1.4f, 8.0f, 1592.0f - i * 1.4f});

  // Walks the whole path with a new window, so the second form starts from nothing, just as the
  // first did. Returns the pass times in ascending order, which `report` relies on, and the event
  // total through `events_out`.
  auto run = [&](bool guest_form, std::size_t& events_out) {
    ChunkWindow window;
    window.send_empty = guest_form;
    std::vector<double> times;
    std::vector<ChunkEvent> events;
    std::size_t messages = 0;
    events_out = 0;
    for (const Vec3& centre : path) {
      // Cleared before the clock starts. A vector keeps its capacity on clear, so later passes can
      // reuse the memory.
      events.clear();
      const auto start = Clock::now();
      if (guest_form) {
        events_out += sync_chunk_window(window, store, filter, centre, [&](ChunkEvent& e) {
          // The message is built inside the timed call, so its cost is part of the guest figure.
          // Adding up its triangles gives the result a use.
          const auto message = guest_view::chunk_to_message(e);
          messages += message.triangles.size();
          return true;
        });
      } else {
        events_out += sync_chunk_window_for_hub(window, store, filter, centre, events);
      }
      // The elapsed time is taken before `push_back` runs, so growth of `times` isn't counted.
      times.push_back(seconds_since(start));
    }
    g_sink = g_sink + messages;
    std::sort(times.begin(), times.end());
    return times;
  };
  // Picks by rank from sorted times: of 2202 passes, the median is entry 1101, the p99 entry 2179
  // and the maximum the last. `t` must not be empty.
  auto report = [&](const char* what, const std::vector<double>& t, std::size_t events) {
    double sum = 0;
    for (double v : t) sum += v;
    std::printf("  %-28s mean %7.1f µs  median %7.1f µs  p99 %7.1f µs  max %7.1f µs  (%zu passes, %zu events)\n", what,
                sum / t.size() * 1e6, t[t.size() / 2] * 1e6, t[t.size() * 99 / 100] * 1e6, t.back() * 1e6, t.size(),
                events);
  };
  std::printf("chunk window: consumer walking through a store of 10,000 chunks (24 triangles each)\n");
  std::size_t events = 0;
  const auto hub = run(false, events);
  report("hub form", hub, events);
  const auto guest = run(true, events);
  report("guest form with messages", guest, events);

  // A pass with nothing to send: the same centre again.
  ChunkWindow window;
  std::vector<ChunkEvent> sink;
  // This first sync fills the window outside the timing. The loop then repeats the same centre, in
  // the middle of the grid, against an unchanged store.
  sync_chunk_window_for_hub(window, store, filter, Vec3{800, 8, 800}, sink);
  constexpr int STEADY = 2000;
  auto start = Clock::now();
  for (int i = 0; i < STEADY; ++i) {
    sink.clear();
    sync_chunk_window_for_hub(window, store, filter, Vec3{800, 8, 800}, sink);
  }
  const double steady = seconds_since(start) / STEADY;
  std::printf("  %-28s mean %7.1f µs\n", "steady pass, nothing changed", steady * 1e6);

  std::unordered_map<std::uint64_t, std::uint64_t> plain;
  for (std::uint64_t i = 0; i < 10000; ++i) plain[i * 7919] = i;
  start = Clock::now();
  std::uint64_t found = 0;
  for (int i = 0; i < STEADY; ++i) {
    // Every key looked up is present, because the map holds the multiples of 7919 up to 9999 x
    // 7919 and k + i reaches only 2194. The 2000 rounds therefore find 392,000 entries.
    for (std::uint64_t k = 0; k < 196; ++k) found += plain.count(((k + i) % 10000) * 7919);
  }
  g_sink = g_sink + found;
  std::printf("  %-28s mean %7.1f µs\n", "reference: 196 map lookups", seconds_since(start) / STEADY * 1e6);
}

void bench_near(std::mt19937& rng) {
  entity::EntityStore store;
  std::uniform_real_distribution<float> xz(-100.0f, 100.0f), y(0.0f, 10.0f);
  std::vector<entity::EntityReport> reports(4096);
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    reports[i].id = i;
    reports[i].position = Vec3{xz(rng), y(rng), xz(rng)};
    // Keeps the same positions in a plain vector, so the store and the bare loop search identical
    // data.
    positions.push_back(reports[i].position);
  }
  store.apply_list("game", reports);
  std::vector<Vec3> centres;
  for (int i = 0; i < 1024; ++i) centres.push_back(Vec3{xz(rng), y(rng), xz(rng)});
  const SourceFilter every = SourceFilter::except({});

  constexpr int QUERIES = 20000;
  std::size_t hits = 0;
  auto start = Clock::now();
  // Goes through the 1024 centres in turn, so each is asked 19 or 20 times. The bare loop uses the
  // same sequence.
  for (int i = 0; i < QUERIES; ++i) hits += store.near(centres[i % centres.size()], 20.0f, every).size();
  const double near = seconds_since(start) / QUERIES;

  start = Clock::now();
  std::size_t bare = 0;
  for (int i = 0; i < QUERIES; ++i) {
    const Vec3 c = centres[i % centres.size()];
    for (const Vec3& p : positions) {
      const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
      // Compares squares, so no root is needed: 400 is the radius 20 squared. Offsets of 12, 0 and
      // 16 give 144 + 256 = 400 and still count.
      bare += (dx * dx + dy * dy) + dz * dz <= 400.0f;
    }
  }
  const double reference = seconds_since(start) / QUERIES;
  g_sink = g_sink + bare;

  start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    // Shifts every entity before each apply, so no list equals the one before; the shift itself is
    // within the timing. This has to come after both query loops, because it moves the store's
    // entities away from `positions`.
    for (auto& r : reports) r.position.x += 0.01f;
    store.apply_list("game", reports);
  }
  const double apply = seconds_since(start) / 200;

  std::printf("entity store: 4096 entities, radius 20 (%.1f found per query)\n", static_cast<double>(hits) / QUERIES);
  std::printf("  near query          %10.0f queries/s  (%.1f µs each, sorted)\n", 1 / near, near * 1e6);
  std::printf("  reference: bare loop %9.0f queries/s  (%.1f µs each, unsorted, no filter)\n", 1 / reference,
              reference * 1e6);
  std::printf("  apply a 4096-entity list %5.0f µs\n", apply * 1e6);
}

}  // namespace

int main() {
  // One generator with a fixed seed serves all three benches in turn. Reordering them, or changing
  // how many numbers one draws, changes the data of those after it.
  std::mt19937 rng(20261213);
  bench_put_chunk(rng);
  bench_window(rng);
  bench_near(rng);
  return 0;
}
