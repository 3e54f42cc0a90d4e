// Opening a channel from arbitrary bytes, then everything the host reads of a
// guest's channel: the input is a size selector (4 bytes) followed by the
// first bytes of the mapping (header, blocks, layer buffer table, ...).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"

using namespace korvex_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto memory = std::make_unique<std::uint64_t[]>(CHANNEL_SIZE / 8);
  auto* base = reinterpret_cast<std::uint8_t*>(memory.get());
  std::memset(base, 0, CHANNEL_SIZE);
  if (size < 4) return 0;
  std::uint32_t selector;
  std::memcpy(&selector, data, 4);
  data += 4;
  size -= 4;
  std::memcpy(base, data, size < CHANNEL_SIZE ? size : CHANNEL_SIZE);
  // The size the mapping reports: anything up to the whole buffer.
  const std::uint64_t mapped = selector % (CHANNEL_SIZE + 1);
  auto checked = GuestChannel::check(mapped == 0 ? nullptr : base, mapped, "Local\\Korvex_Ch_fuzz_1");
  if (!checked) {
    if (checked.error().text().empty()) std::abort();
    return 0;
  }
  auto& layout = *reinterpret_cast<ChannelLayout*>(base);
  (void)names::read_fixed(layout.header.game_id);
  // The guest's blocks, as the host reads them. Odd words exhaust their tries.
  if (auto set = seqlock_read(layout.layer_set_sequence, layout.layer_set)) {
    for (std::uint32_t layer = 0; layer < MAX_LAYERS; ++layer) {
      const LayerDesc& d = set->value.layers[layer];
      (void)names::read_fixed(d.name);
      auto taken = layers::acquire_newest(layout.layer_buffers, layer, d.buffer_count, d.generation, 0,
                                          std::numeric_limits<std::uint64_t>::max());
      if (taken) {
        if (taken->index >= LAYER_BUFFERS) std::abort();
        layers::release_buffer(layout.layer_buffers, layer, taken->index);
      }
    }
  }
  (void)seqlock_read(layout.pose_sequence, layout.pose);
  (void)seqlock_read(layout.view_sequence, layout.view);
  for (int i = 0; i < 8; ++i) {
    auto m = ring::read(layout.guest_to_host);
    if (m && !m->has_value()) break;
  }
  return 0;
}
