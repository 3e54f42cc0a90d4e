// korvex_protocol_peer: the other process of the protocol's two-process tests.
//
//   korvex_protocol_peer create NAME SIZE          make a mapping and hold it until killed
//   korvex_protocol_peer guest DISCOVERY GAME_ID   play the echo guest (echo_guest.hpp)
//   korvex_protocol_peer shrink NAME SIZE          cut the mapping NAME down to SIZE bytes, as a
//                                                  hostile peer would (POSIX only; exit 3 elsewhere)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "echo_guest.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/testing/shrink.hpp"

using namespace korvex_protocol;

namespace {

int hold_mapping(const std::string& name, std::uint64_t size) {
  auto memory = SharedMemory::create(name, size);
  if (!memory) {
    std::fprintf(stderr, "peer: %s\n", memory.error().text().c_str());
    return 2;
  }
  // A mark the test waits for: the mapping is made and sized.
  std::memcpy(memory->data(), "HELD", 4);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "create") == 0) {
    return hold_mapping(argv[2], std::strtoull(argv[3], nullptr, 10));
  }
  if (argc == 4 && std::strcmp(argv[1], "shrink") == 0) {
    auto shrunk =
        korvex_testing::shrink_shared_memory(names::posix_object_name(argv[2]), std::strtoull(argv[3], nullptr, 10));
    if (shrunk) return 0;
    std::fprintf(stderr, "peer: %s\n", shrunk.error().c_str());
    return 3;
  }
  if (argc == 4 && std::strcmp(argv[1], "guest") == 0) {
    support::EchoGuestOptions options;
    options.discovery_name = argv[2];
    options.game_id = argv[3];
    options.log = [](const std::string& line) { std::fprintf(stderr, "guest: %s\n", line.c_str()); };
    return support::run_echo_guest(options);
  }
  std::fprintf(stderr, "usage: korvex_protocol_peer create NAME SIZE | guest DISCOVERY GAME_ID | shrink NAME SIZE\n");
  return 64;
}
