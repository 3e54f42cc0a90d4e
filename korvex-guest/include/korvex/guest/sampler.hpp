// The collision sampler: turns a game's answers to vertical ray casts into
// collision triangles. It covers the ground around a centre (the host's
// camera) with 16 x 16 columns, samples each on a 33 x 33 grid of rays, builds
// a height field from the hits, cuts it into the host's 16-unit chunks and
// queues one chunk record per chunk; columns far behind are withdrawn with
// empty records. Host units only (metres, y up): the caller converts rays for
// the game and sends the queue.
//
//   CollisionSampler sampler;
//   while (auto ray = sampler.next_ray(centre)) sampler.record_sample(hit, height);
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "korvex/protocol/records.hpp"
#include "korvex/protocol/world.hpp"

namespace korvex_guest {

struct SamplerRay {
  float x = 0, z = 0, top = 0, bottom = 0;
  friend bool operator==(const SamplerRay&, const SamplerRay&) = default;
};

struct ChunkRecord {
  std::int32_t chunk_x = 0, chunk_y = 0, chunk_z = 0;
  std::vector<korvex_protocol::Triangle> triangles;
};

class CollisionSampler {
 public:
  static constexpr float CHUNK = 16.0f;
  static constexpr int GRID = 33;
  static constexpr int SAMPLES = GRID * GRID;
  static constexpr float SPACING = 0.5f;
  static constexpr float PICK_RADIUS = 40.0f;
  static constexpr float RELEASE_DISTANCE = 64.0f;
  static constexpr float RAY_SPAN = 40.0f;

  CollisionSampler() { samples_.reserve(SAMPLES); }

  void reset();
  std::optional<SamplerRay> next_ray(korvex_protocol::Vec3 centre);
  void record_sample(bool hit, float height);

  std::deque<ChunkRecord>& queue() noexcept { return queue_; }
  std::uint64_t traces() const noexcept { return traces_; }
  std::uint64_t columns_sampled() const noexcept { return columns_sampled_; }
  std::size_t columns_held() const noexcept { return held_.size(); }

  // A finished column's triangles as chunk records, lowest chunk y first
  // (samples row by row, NaN for a miss); for benchmarks and tests.
  static std::vector<ChunkRecord> column_chunks(std::int32_t column_x, std::int32_t column_z,
                                                const std::vector<float>& samples);

 private:
  using Key = std::pair<std::int32_t, std::int32_t>;
  struct Column {
    Key key;
    float top = 0, bottom = 0;
  };

  void finish_column();

  std::deque<ChunkRecord> queue_;
  std::optional<Column> current_;
  std::vector<float> samples_;
  std::map<Key, std::vector<std::int32_t>> held_;
  std::uint64_t traces_ = 0;
  std::uint64_t columns_sampled_ = 0;
};

}  // namespace korvex_guest
