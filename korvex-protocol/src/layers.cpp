// The picture layers' buffer table in shared memory: publishing a buffer with
// its stamp, choosing the one to show, releasing and giving buffers back; a
// broken invariant stops the process.
#include "korvex/protocol/layers.hpp"

#include <utility>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "korvex/protocol/shared_word.hpp"

namespace korvex_protocol::layers {
namespace {

// Moves picture buffers between a writer and a reader by compare-and-swap on each buffer's state
// word, so that only one side wins a claim. A buffer goes from Free to Writing
// (acquire_write_buffer), Published (publish_buffer), Held (acquire_newest) and back to Free
// (release_buffer). A writer short of free buffers may also take a Published one back. The stamp
// fields carry no lock of their own and rely on the state for their order. A layer or index out of
// range ends here, with a message and an abort.
[[noreturn]] void broken_invariant() {
  std::fputs(ASSERT_TEXT, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

// The default index lets callers check a layer alone.
void check(std::uint32_t layer, std::uint32_t index = 0) {
  if (layer >= MAX_LAYERS || index >= LAYER_BUFFERS) broken_invariant();
}

LayerBuffer& buffer(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index) {
  check(layer, index);
  return table.buffers[layer][index];
}

const LayerBuffer& buffer(const LayerBufferTable& table, std::uint32_t layer, std::uint32_t index) {
  check(layer, index);
  return table.buffers[layer][index];
}

// Orders at most three candidates (an insertion sort: no library sort for three items).
template <class Before>
void sort_candidates(Candidate* items, std::uint32_t count, Before before) {
  for (std::uint32_t i = 1; i < count; ++i) {
    for (std::uint32_t j = i; j > 0 && before(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
  }
}

constexpr std::uint32_t st(BufferState s) { return static_cast<std::uint32_t>(s); }

// The fields besides the state, each a single load.
struct Fields {
  std::uint32_t generation;
  std::uint64_t frame_id, ready_value, camera_id;
};
// Four separate loads, not one snapshot: the values surely belong together only while the state
// keeps writers away.
Fields read_fields(const LayerBuffer& b) {
  return {shared::load(b.generation), shared::load(b.frame_id), shared::load(b.ready_value), shared::load(b.camera_id)};
}

}  // namespace

// Lists what could be shown at this moment, without claiming it. With last_shown_frame 7 and
// completed 20, frame 8 ready at 20 qualifies; frame 7 is not newer, and frame 9 ready at 21 is
// not finished.
Candidates ready_buffers(const LayerBufferTable& table, std::uint32_t layer, std::uint32_t buffer_count,
                         std::uint32_t generation, std::uint64_t last_shown_frame, std::uint64_t completed) {
  check(layer);
  Candidates out;
  for (std::uint32_t i = 0; i < usable_buffers(buffer_count); ++i) {
    const LayerBuffer& b = buffer(table, layer, i);
    if (shared::load(b.state) != st(BufferState::Published)) continue;
    const Fields f = read_fields(b);
    if (f.generation != generation || f.frame_id <= last_shown_frame || f.ready_value > completed) continue;
    out.items[out.count++] = {f.frame_id, i};
  }
  return out;
}

std::optional<Acquired> acquire_newest(LayerBufferTable& table, std::uint32_t layer, std::uint32_t buffer_count,
                                       std::uint32_t generation, std::uint64_t last_shown_frame,
                                       std::uint64_t completed) {
  Candidates found = ready_buffers(table, layer, buffer_count, generation, last_shown_frame, completed);
  // Newest frame first; on equal frames the higher index wins, which keeps the choice definite.
  sort_candidates(found.items.data(), found.count, [](const Candidate& a, const Candidate& b) {
    return a.frame_id != b.frame_id ? a.frame_id > b.frame_id : a.index > b.index;
  });
  for (std::uint32_t k = 0; k < found.count; ++k) {
    const std::uint32_t index = found.items[k].index;
    LayerBuffer& b = buffer(table, layer, index);
    // Fails if the state changed since the scan, for example because the writer took the buffer
    // back. The next older candidate is tried then.
    if (!shared::compare_and_swap(b.state, st(BufferState::Published), st(BufferState::Held))) continue;
    // Read again after the claim, since the buffer may have been rewritten and published anew
    // between scan and swap. The scanned values could belong to the earlier picture.
    const Fields f = read_fields(b);
    if (f.generation == generation) {
      // The last value can be false: a picture published since the scan may carry a later
      // ready_value than `completed`.
      return Acquired{index, f.frame_id, f.ready_value, f.camera_id, f.generation, completed >= f.ready_value};
    }
    shared::compare_and_swap(b.state, st(BufferState::Held), st(BufferState::Free));
  }
  return std::nullopt;
}

void set_release_mark(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index, std::uint64_t mark) {
  shared::store(buffer(table, layer, index).release_mark, mark);
}

// Returns the state found. Held means the buffer was freed; any other value means it was left as
// it was.
std::uint32_t release_buffer(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index) {
  LayerBuffer& b = buffer(table, layer, index);
  std::uint32_t found = st(BufferState::Held);
  // On failure the exchange writes the actual state into `found`. The strong form never fails
  // while the state is Held.
  std::atomic_ref<std::uint32_t>(b.state).compare_exchange_strong(found, st(BufferState::Free),
                                                                  std::memory_order_acq_rel);
  return found;
}

void reset_layer(LayerBufferTable& table, std::uint32_t layer) {
  check(layer);
  // Plain stores over all LAYER_BUFFERS, not just the usable ones, so claims still open on this
  // layer are wiped too.
  for (std::uint32_t i = 0; i < LAYER_BUFFERS; ++i) shared::store(table.buffers[layer][i].state, 0u);
}

std::optional<std::uint32_t> acquire_write_buffer(LayerBufferTable& table, std::uint32_t layer,
                                                  std::uint32_t buffer_count) {
  check(layer);
  const std::uint32_t count = usable_buffers(buffer_count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (shared::compare_and_swap(table.buffers[layer][i].state, st(BufferState::Free), st(BufferState::Writing))) {
      return i;
    }
  }
  // No free buffer: take back the oldest published picture the host has not taken.
  std::array<Candidate, LAYER_BUFFERS> published{};
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const LayerBuffer& b = table.buffers[layer][i];
    if (shared::load(b.state) == st(BufferState::Published)) published[n++] = {shared::load(b.frame_id), i};
  }
  // Oldest first, the reverse of acquire_newest. Frames 12, 10 and 11 in buffers 0, 1 and 2 are
  // tried as 1, 2, 0.
  sort_candidates(published.data(), n, [](const Candidate& a, const Candidate& b) {
    return a.frame_id != b.frame_id ? a.frame_id < b.frame_id : a.index < b.index;
  });
  for (std::uint32_t k = 0; k < n; ++k) {
    // The host may have taken this picture since the scan; the swap fails then and the next oldest
    // is tried.
    if (shared::compare_and_swap(table.buffers[layer][published[k].index].state, st(BufferState::Published),
                                 st(BufferState::Writing))) {
      return published[k].index;
    }
  }
  return std::nullopt;
}

// Frees a buffer claimed but not published. In any state other than Writing it does nothing.
void give_back(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index) {
  shared::compare_and_swap(buffer(table, layer, index).state, st(BufferState::Writing), st(BufferState::Free));
}

// The caller must hold the buffer in Writing; the state is not checked here.
void publish_buffer(LayerBufferTable& table, std::uint32_t layer, std::uint32_t index, const BufferStamp& stamp) {
  LayerBuffer& b = buffer(table, layer, index);
  shared::store(b.generation, stamp.generation, std::memory_order_relaxed);
  shared::store(b.frame_id, stamp.frame_id, std::memory_order_relaxed);
  shared::store(b.ready_value, stamp.ready_value, std::memory_order_relaxed);
  shared::store(b.camera_id, stamp.camera_id, std::memory_order_relaxed);
  // Must stay last. The release order makes the relaxed stores above visible to a reader whose
  // acquiring load sees Published.
  shared::store(b.state, st(BufferState::Published), std::memory_order_release);
}

BufferState state_of(const LayerBufferTable& table, std::uint32_t layer, std::uint32_t index) {
  return static_cast<BufferState>(shared::load(buffer(table, layer, index).state));
}

}  // namespace korvex_protocol::layers
