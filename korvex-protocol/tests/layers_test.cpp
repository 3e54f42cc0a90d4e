/*
 * Exercises the handover of picture buffers between a guest that writes them and a host that shows
 * them, on a plain table in local memory. A buffer's state runs from 0 (free) to 1 (being
 * written), 2 (published) and 3 (held by the host), then back to 0 on release. The tests set some
 * states by hand to reach a situation directly, then check which buffer each side gets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "korvex/protocol/layers.hpp"

namespace korvex_protocol {
namespace {

using layers::BufferStamp;
// Passed as the completed fence value, it makes every ready value count as reached.
constexpr std::uint64_t ANY_FENCE = std::numeric_limits<std::uint64_t>::max();

struct LayersFixture : ::testing::Test {
  LayerBufferTable table{};
  // Puts the buffer in the writing state first, as if the guest had acquired it. The camera id is
  // ten times the frame, so frame 9 is recognized by 90.
  void publish(std::uint32_t layer, std::uint32_t index, std::uint64_t frame, std::uint32_t generation,
               std::uint64_t ready = 0) {
    table.buffers[layer][index].state = 1;
    layers::publish_buffer(table, layer, index, BufferStamp{frame, ready, frame * 10, generation});
  }
  std::uint32_t state(std::uint32_t layer, std::uint32_t index) { return table.buffers[layer][index].state; }
};

TEST_F(LayersFixture, TheHostTakesTheNewestAndTheGuestTakesBackTheOldest) {
  publish(0, 0, 7, 1);
  publish(0, 1, 9, 1);
  auto taken = layers::acquire_newest(table, 0, 3, 1, 0, 100);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->index, 1u);
  EXPECT_EQ(taken->frame_id, 9u);
  EXPECT_EQ(taken->camera_id, 90u);
  EXPECT_TRUE(taken->complete);
  EXPECT_EQ(state(0, 1), 3u);
  // The older picture is passed over but not freed; it stays published until the guest takes it
  // back.
  EXPECT_EQ(state(0, 0), 2u);
  // The guest: buffer 2 is free, then the oldest published (frame 7) is taken back.
  EXPECT_EQ(layers::acquire_write_buffer(table, 0, 3), 2u);
  EXPECT_EQ(layers::acquire_write_buffer(table, 0, 3), 0u);
  EXPECT_FALSE(layers::acquire_write_buffer(table, 0, 3));  // 1 held by the host, 0 and 2 being written
  layers::set_release_mark(table, 0, 1, 44);
  EXPECT_EQ(table.buffers[0][1].release_mark, 44u);
  // Release returns the state it found, here 3 for held, and then frees the buffer.
  EXPECT_EQ(layers::release_buffer(table, 0, 1), 3u);
  EXPECT_EQ(state(0, 1), 0u);
}

TEST_F(LayersFixture, CandidatesMustBeComplete_OfTheGenerationAndNewer) {
  struct Case {
    std::uint64_t frame, ready;
    std::uint32_t generation;
    bool candidate;
  };
  // The loop asks with generation 1, last shown frame 3 and completed fence value 10; each refused
  // row fails just one of these conditions.
  const Case cases[] = {
      {5, 10, 1, true},   // ready at the completed value
      {5, 11, 1, false},  // fence not there yet
      {5, 0, 2, false},   // another generation
      {3, 0, 1, false},   // not newer than the last shown frame (3)
      {4, 0, 1, true},
  };
  for (const auto& c : cases) {
    table = {};
    publish(1, 0, c.frame, c.generation, c.ready);
    const auto found = layers::ready_buffers(table, 1, 3, 1, 3, 10);
    EXPECT_EQ(found.count, c.candidate ? 1u : 0u) << c.frame << " " << c.ready << " " << c.generation;
  }
}

TEST_F(LayersFixture, IncompletePicturesAreHeldPending) {
  publish(2, 0, 5, 1, 50);
  auto taken = layers::acquire_newest(table, 2, 1, 1, 0, 60);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->complete);
  publish(2, 1, 6, 1, 70);
  // Frame 6 is newer than 5 and of the right generation, so only the fence holds it back: 70 is
  // past the completed 60.
  EXPECT_FALSE(layers::acquire_newest(table, 2, 2, 1, 5, 60));
}

TEST_F(LayersFixture, BufferCountsAboveThreeMeanThree) {
  EXPECT_EQ(layers::usable_buffers(7), 3u);
  publish(3, 2, 8, 1);
  // The count of 7 is limited to 3, so the search still reaches buffer 2 and stays within the
  // layer's row.
  auto taken = layers::acquire_newest(table, 3, 7, 1, 0, ANY_FENCE);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->index, 2u);
  EXPECT_FALSE(layers::acquire_write_buffer(table, 3, 0));  // a count of 0 takes nothing
}

TEST_F(LayersFixture, GuestTakesBackOldestPublishedFirst) {
  publish(0, 0, 7, 1);
  publish(0, 1, 5, 1);
  publish(0, 2, 9, 1);
  // Age goes by frame, not by index: buffer 1 has frame 5, older than 7 and 9.
  EXPECT_EQ(layers::acquire_write_buffer(table, 0, 3), 1u);
  for (auto& b : table.buffers[0]) b.state = 3;
  EXPECT_FALSE(layers::acquire_write_buffer(table, 0, 3));
}

TEST_F(LayersFixture, ReleaseLeavesBuffersThatAreNotHeld) {
  EXPECT_EQ(layers::release_buffer(table, 0, 0), 0u);
  EXPECT_EQ(state(0, 0), 0u);
  table.buffers[0][0].state = 1;
  // Only a held buffer is freed. One being written keeps its state, which the return value
  // reports.
  EXPECT_EQ(layers::release_buffer(table, 0, 0), 1u);
  EXPECT_EQ(state(0, 0), 1u);
}

TEST_F(LayersFixture, GiveBackAndResetFreeBuffers) {
  ASSERT_EQ(layers::acquire_write_buffer(table, 1, 2), 0u);
  // Drops a buffer the guest was writing without publishing it.
  layers::give_back(table, 1, 0);
  EXPECT_EQ(state(1, 0), 0u);
  publish(1, 0, 1, 1);
  table.buffers[1][1].state = 3;
  // At this point the layer has one published, one held and one free buffer; the reset frees them
  // whatever their state.
  layers::reset_layer(table, 1);
  for (std::uint32_t i = 0; i < LAYER_BUFFERS; ++i) EXPECT_EQ(state(1, i), 0u);
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// Layers run from 0 to 3 and buffers from 0 to 2, so 4 and 3 are the first indexes outside.
TEST_F(LayersFixture, IndexesOutsideTheTableAreABrokenInvariant) {
  const char* text = "assertion failed: layer < MAX_LAYERS && index < LAYER_BUFFERS";
  EXPECT_DEATH(layers::release_buffer(table, 4, 0), text);
  EXPECT_DEATH(layers::release_buffer(table, 0, 3), text);
  EXPECT_DEATH(layers::reset_layer(table, 4), text);
  EXPECT_DEATH(layers::acquire_write_buffer(table, 4, 3), text);
  EXPECT_DEATH(layers::publish_buffer(table, 0, 3, BufferStamp{}), text);
  EXPECT_DEATH(layers::acquire_newest(table, 4, 3, 0, 0, 0), text);
}
#endif

}  // namespace
}  // namespace korvex_protocol
