// The guest library and the host's collision store cut collision the same way:
// for each triangle or box of a table, the chunks a guest sends (keys and
// triangles, in order) are the chunks the host store makes of the same
// triangles itself, and entering the guest's chunks into the store keeps them
// exactly as sent. This program links the guest library and korvex-core side
// by side, which no product target does.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include "../host_fixture.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_protocol {

// A triangle in a failure message: its corners, to full float precision.
void PrintTo(const Triangle& t, std::ostream* out) {
  out->precision(9);
  for (const Vec3* p : {&t.a, &t.b, &t.c})
    *out << (p == &t.a ? "(" : " (") << p->x << ", " << p->y << ", " << p->z << ")";
}

}  // namespace korvex_protocol

namespace korvex_guest {
namespace {

namespace kc = korvex_core::collision;
using korvex_protocol::CollisionChunk;

constexpr float NA_N = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_VALUE = std::numeric_limits<float>::infinity();

// Chunk key (x, y, z) to the triangles of that chunk.
using Chunks = std::map<std::array<std::int32_t, 3>, std::vector<Triangle>>;

struct TriangleCase {
  const char* what;
  std::vector<Triangle> triangles;
  std::size_t chunks;  // that get triangles
};

struct BoxCase {
  const char* what;
  std::vector<Box> boxes;
  std::size_t chunks;
};

const std::vector<TriangleCase>& triangle_cases() {
  static const std::vector<TriangleCase> cases = {
      {"inside one chunk", {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}}, 1},
      {"across x = 16", {{{8, 1, 1}, {24, 1, 1}, {8, 2, 1}}}, 2},
      {"across a corner shared by eight chunks", {{{10, 10, 10}, {22, 12, 14}, {12, 23, 20}}}, 7},
      {"lying on the face x = 16", {{{16, 1, 1}, {16, 5, 1}, {16, 1, 5}}}, 1},
      {"edges along chunk boundaries", {{{0, 0, 0}, {16, 0, 0}, {0, 16, 0}}}, 1},
      {"a corner touching the next chunk", {{{16, 1, 1}, {10, 1, 1}, {10, 2, 1}}}, 1},
      {"an edge touching the next chunk", {{{16, 1, 1}, {16, 9, 1}, {10, 2, 1}}}, 1},
      {"past a boundary by less than the tolerance", {{{1, 1, 1}, {16.000002f, 1, 1}, {1, 5, 1}}}, 1},
      {"negative coordinates", {{{-1, -1, -1}, {-30, -2, -5}, {-5, -40, -20}}}, 6},
      {"across the origin", {{{-8, 4, -8}, {8, 4, -8}, {0, 4, 8}}}, 4},
      {"a hair below zero", {{{-1e-30f, 2, 2}, {3, 2, 2}, {-1e-30f, 5, 2}}}, 1},
      {"minus zero", {{{-0.0f, 2, -0.0f}, {3, 2, -0.0f}, {-0.0f, 5, -0.0f}}}, 1},
      {"a needle inside one chunk", {{{1, 1, 1}, {15, 1, 1}, {1, 1.00001f, 1}}}, 1},
      {"a needle across chunks", {{{1, 1, 1}, {47, 1, 1}, {1, 1.0000001f, 1}}}, 2},
      {"a needle across chunks, lengthwise on a boundary", {{{1, 16, 1}, {47, 16, 1}, {1, 16.00001f, 1}}}, 3},
      {"a sliver along a boundary", {{{1, 1, 15.9999f}, {30, 1, 16.0001f}, {1, 9, 16}}}, 4},
      {"zero area: a line", {{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}}, 0},
      {"zero area: a line across chunks", {{{8, 8, 8}, {24, 24, 24}, {40, 40, 40}}}, 0},
      {"zero area: a point", {{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}}, 0},
      {"zero area: a point on a corner", {{{16, 16, 16}, {16, 16, 16}, {16, 16, 16}}}, 0},
      {"a wide floor over thousands of chunks", {{{0, 0, 0}, {900, 0, 0}, {0, 0, 900}}}, 1653},
      {"a tall wall with negative coordinates", {{{-100, -300, -7}, {60, -300, -7}, {-100, 200, 9}}}, 210},
      {"far from the origin", {{{1e6f, 2e6f, -3e6f}, {1e6f + 40, 2e6f, -3e6f}, {1e6f, 2e6f + 40, -3e6f + 20}}}, 6},
      {"far, where a float step is one unit",
       {{{1.5e7f, -1.5e7f, 0}, {1.5e7f + 48, -1.5e7f, 0}, {1.5e7f, -1.5e7f + 48, 8}}},
       6},
      {"at the last chunk key",
       {{{34359738368.0f, 0, 0}, {34359738368.0f, 10, 0}, {34359738368.0f, 0, 10}},
        {{-34359738368.0f, 0, 0}, {-34359738368.0f, 10, 0}, {-34359738368.0f, 0, 10}}},
       2},
      {"huge coordinates, one key per axis", {{{1e30f, 8, 8}, {1e30f, 9, 8}, {1e30f, 8, 9}}}, 0},
      {"not finite",
       {{{NA_N, 1, 1}, {2, 1, 1}, {1, 2, 1}},
        {{1, 1, 1}, {INF_VALUE, 1, 1}, {1, 2, 1}},
        {{1, 1, 1}, {2, 1, 1}, {1, -INF_VALUE, 1}}},
       0},
      {"several triangles sharing chunks",
       {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}},
        {{8, 1, 1}, {24, 1, 1}, {8, 2, 1}},
        {{16, 1, 1}, {10, 1, 1}, {10, 2, 1}},
        {{3, 3, 3}, {4, 4, 4}, {5, 5, 5}},
        {{-4, 2, 2}, {20, 3, 2}, {2, 14, 3}}},
       3},
  };
  return cases;
}

const std::vector<BoxCase>& box_cases() {
  static const std::vector<BoxCase> cases = {
      {"inside one chunk", {{{8, 8, 8}, {1, 1, 1}}}, 1},
      {"around the origin", {{{0, 0, 0}, {1, 1, 1}}}, 8},
      {"faces on chunk boundaries", {{{8, 8, 8}, {8, 8, 8}}}, 4},
      {"spanning many chunks", {{{5, -3, 20}, {30, 2, 17}}}, 15},
      {"negative coordinates", {{{-40, -40, -40}, {3, 20, 3}}}, 3},
      {"flat", {{{8, 0, 8}, {20, 0, 20}}}, 9},
      {"a point", {{{3, 3, 3}, {0, 0, 0}}}, 0},
      {"far from the origin", {{{1e6f, -2e6f, 3e5f}, {20, 1, 20}}}, 32},
      {"not finite", {{{NA_N, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {INF_VALUE, 1, 1}}}, 0},
      {"two overlapping", {{{8, 8, 8}, {10, 2, 2}}, {{12, 8, 8}, {2, 10, 2}}}, 5},
  };
  return cases;
}

std::vector<Triangle> host_box_triangles(const std::vector<Box>& boxes) {
  std::vector<Triangle> out;
  for (const Box& box : boxes) {
    const auto faces = kc::box_triangles(kc::CollisionBox{box.centre, box.half});
    out.insert(out.end(), faces.begin(), faces.end());
  }
  return out;
}

// The chunks a source of the store holds.
Chunks held_chunks(const kc::CollisionStore& store, std::string_view source_name) {
  Chunks out;
  if (const kc::CollisionSource* source = store.source(source_name)) {
    for (const auto& [key, chunk] : source->chunks) out[{key.x, key.y, key.z}] = chunk.triangles;
  }
  return out;
}

// What the host store makes of the triangles: its own import of a source.
Chunks host_chunks(const std::vector<Triangle>& triangles) {
  kc::CollisionStore store;
  store.replace_source("scene", {}, triangles);
  return held_chunks(store, "scene");
}

// What the host store keeps of chunks a guest sent.
Chunks stored_guest_chunks(const Chunks& sent) {
  kc::CollisionStore store;
  for (const auto& [key, triangles] : sent) store.put_chunk("game", kc::ChunkKey{key[0], key[1], key[2]}, triangles);
  return held_chunks(store, "game");
}

struct ChunkAgreement : HostFixture {
  // The chunks with triangles the guest sent since the last call; the empty
  // chunks that clear the previous report are left out.
  Chunks sent_chunks() {
    Chunks out;
    for (;;) {
      const auto chunks = drained<CollisionChunk>();
      for (const CollisionChunk& chunk : chunks) {
        EXPECT_EQ(chunk.size, 16.0f);
        EXPECT_EQ(chunk.triangle_count, chunk.triangles.size());
        if (!chunk.triangles.empty()) out[{chunk.chunk_x, chunk.chunk_y, chunk.chunk_z}] = chunk.triangles;
      }
      if (chunks.empty() && guest->queued() == 0) break;
      guest->update();
    }
    EXPECT_EQ(guest->dropped(), 0u);
    return out;
  }

  void expect_same(const char* what, const Chunks& guest_sent, const Chunks& host_made) {
    EXPECT_EQ(guest_sent.size(), host_made.size()) << what;
    for (const auto& [key, triangles] : host_made) {
      const auto found = guest_sent.find(key);
      if (found == guest_sent.end()) {
        ADD_FAILURE() << what << ": the guest sent no chunk (" << key[0] << ", " << key[1] << ", " << key[2]
                      << "), the host made " << triangles.size() << " triangles there";
        continue;
      }
      EXPECT_EQ(found->second, triangles) << what << ": chunk (" << key[0] << ", " << key[1] << ", " << key[2] << ")";
    }
    for (const auto& [key, triangles] : guest_sent) {
      if (!host_made.contains(key)) {
        ADD_FAILURE() << what << ": the host made no chunk (" << key[0] << ", " << key[1] << ", " << key[2]
                      << "), the guest sent " << triangles.size() << " triangles there";
      }
    }
    EXPECT_EQ(stored_guest_chunks(guest_sent), guest_sent) << what << ": the store changed the guest's chunks";
  }

  // Has the guest send a report, which refuses nothing and fills `chunks`
  // chunks, and holds them to the host's own cut of `host_triangles`.
  void expect_agreement(const char* what, std::size_t chunks, const std::function<void()>& send,
                        const std::vector<Triangle>& host_triangles) {
    const std::uint64_t refused = guest->refused();
    send();
    const Chunks sent = sent_chunks();
    EXPECT_EQ(guest->refused(), refused) << what;
    EXPECT_EQ(sent.size(), chunks) << what;
    expect_same(what, sent, host_chunks(host_triangles));
  }
};

TEST_F(ChunkAgreement, TrianglesGoToTheSameChunksCutTheSameWay) {
  for (const TriangleCase& c : triangle_cases()) {
    expect_agreement(
        c.what, c.chunks, [&] { guest->send_triangles(c.triangles); }, c.triangles);
  }
}

TEST_F(ChunkAgreement, BoxesGoToTheSameChunksCutTheSameWay) {
  for (const BoxCase& c : box_cases()) {
    expect_agreement(
        c.what, c.chunks, [&] { guest->send_boxes(c.boxes); }, host_box_triangles(c.boxes));
  }
}

}  // namespace
}  // namespace korvex_guest
