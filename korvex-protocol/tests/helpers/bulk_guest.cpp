// korvex_protocol_bulk_guest NAME CAPACITY COUNT DROPPED
//
// The guest of the bulk two-process test: makes the bulk mapping NAME with a
// data area of CAPACITY bytes, streams bulk_sample(0 .. COUNT-1) through it,
// waiting for room as the host reads, counts DROPPED left-out records, and
// exits 0 once the host has read everything (1 when 30 s pass first).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bulk_writer.hpp"
#include "korvex/protocol/platform.hpp"
#include "korvex/protocol/shm.hpp"

using namespace korvex_protocol;
using Steady = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: korvex_protocol_bulk_guest NAME CAPACITY COUNT DROPPED\n");
    return 64;
  }
  const std::uint64_t capacity = std::strtoull(argv[2], nullptr, 10);
  const auto count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto dropped = std::strtoul(argv[4], nullptr, 10);
  auto memory = SharedMemory::create(argv[1], BULK_HEADER_SIZE + capacity);
  if (!memory) {
    std::fprintf(stderr, "bulk guest: %s\n", memory.error().text().c_str());
    return 2;
  }
  testing::init_bulk(memory->data(), capacity);
  testing::BulkWriter writer(memory->data(), capacity);
  for (unsigned long i = 0; i < dropped; ++i) writer.count_dropped();

  const auto deadline = Steady::now() + std::chrono::seconds(30);
  for (std::uint32_t n = 0; n < count;) {
    if (writer.write(testing::bulk_sample(n))) {
      ++n;
    } else if (Steady::now() > deadline) {
      std::fprintf(stderr, "bulk guest: the host read nothing for too long (at record %u)\n", n);
      return 1;
    } else {
      yield_thread();
    }
  }
  while (!writer.drained()) {
    if (Steady::now() > deadline) return 1;
    yield_thread();
  }
  return 0;
}
