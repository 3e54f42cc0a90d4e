// The layer buffer table: who owns each of a layer's picture buffers.
//
// The guest takes a buffer (0 -> 1), draws, publishes it (1 -> 2); the host
// takes the newest complete picture (2 -> 3), shows it and hands it back
// (3 -> 0). Every change that could race is a compare-and-swap on the
// buffer's state word, so the two processes never share a lock.
//
// A layer of 4 or more or a buffer index of 3 or more is a broken invariant
// (the indexes come from each side's own tables) and stops the process with
// "assertion failed: layer < MAX_LAYERS && index < LAYER_BUFFERS".
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "korvex/protocol/layout.hpp"

namespace korvex_protocol::layers {

inline constexpr const char* ASSERT_TEXT = "assertion failed: layer < MAX_LAYERS && index < LAYER_BUFFERS";

// The number of buffers a LayerDesc's count stands for: at most 3.
constexpr std::uint32_t usable_buffers(std::uint32_t buffer_count) noexcept {
  return buffer_count < LAYER_BUFFERS ? buffer_count : LAYER_BUFFERS;
}

// ---- host side -------------------------------------------------------------

struct Candidate {
  std::uint64_t frame_id;
  std::uint32_t index;
};

struct Candidates {
  std::array<Candidate, LAYER_BUFFERS> items{};
  std::uint32_t count = 0;
};

// Buffers that are published, of the expected generation, newer than the last
// shown frame and complete at `completed` (the guest's fence as the host reads
// it; CPU layers pass a value every ready value meets).
Candidates ready_buffers(const LayerBufferTable& table, std::uint32_t layer, std::uint32_t buffer_count,
                         std::uint32_t generation, std::uint64_t last_shown_frame, std::uint64_t completed);

struct Acquired {
  std::uint32_t index;
  std::uint64_t frame_id;
  std::uint64_t ready_value;
  std::uint64_t camera_id;
  std::uint32_t generation;
  bool complete;  // completed >= ready value; otherwise the caller holds it pending
};

// Takes the newest qualifying picture (2 -> 3), or none.
std::optional<Acquired> acquire_newest(LayerBufferTable& table, std::uint32_t layer, std::uint32_t buffer_count,
                                       std::uint32_t generation, std::uint64_t last_shown_frame,
                                       std::uint64_t completed);

void set_release_mark(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index, std::uint64_t mark);

// Hands a held buffer back (3 -> 0); answers the state found (a buffer no
// longer held is left alone).
std::uint32_t release_buffer(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index);

// ---- guest side ------------------------------------------------------------

struct BufferStamp {
  std::uint64_t frame_id;
  std::uint64_t ready_value;  // 0 for CPU pictures
  std::uint64_t camera_id;
  std::uint32_t generation;
};

// Frees all three buffers of the layer (before a new generation is published).
void reset_layer(LayerBufferTable& table, std::uint32_t layer);

// A free buffer (0 -> 1), else the oldest published one taken back (2 -> 1);
// none when every buffer is being written or held by the host.
std::optional<std::uint32_t> acquire_write_buffer(LayerBufferTable& table, std::uint32_t layer,
                                                  std::uint32_t buffer_count);

// Gives up a buffer without publishing it (1 -> 0).
void give_back(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index);

// Writes the stamp, then the state 2 (published) last.
void publish_buffer(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index, const BufferStamp& stamp);

// The state word of one buffer.
BufferState state_of(const LayerBufferTable& table, std::uint32_t layer, std::uint32_t index);

}  // namespace korvex_protocol::layers
