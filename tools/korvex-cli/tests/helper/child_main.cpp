// The second process of korvex_cli's tests.
//   count <file>                    writes an ever-growing counter into <file> (8 bytes)
//   sleep <seconds>                 sleeps, then exits 0
//   exit <code>                     exits at once with <code>
//   say <text>                      writes <text> and a line feed on standard output, exits 0
//   (each also after "--game-id ID --discovery NAME --no-window", as `game --spawn` starts it)
//   windows <kind> <ready> <stop>   makes the windows of <kind> (Windows only: main X Y,
//                                   hidden, owned, equal), touches <ready>, and keeps them
//                                   until <stop> exists (at most a minute); exits 3 when
//                                   there is no display to make them on
//   --game-id ID --discovery NAME   a small guest with CPU pictures (cpu_guest.cpp)
//   one-frame --game-id ID --discovery NAME
//                                   the same guest with one picture, ending once the host holds it
//   kit DISCOVERY GAME_ID ANSWER QUESTION
//                                   a kit that answers one question (kit_guest.cpp)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

int run_windows(int argc, char** argv);
int run_cpu_guest(std::string_view game_id, std::string_view discovery, bool one_frame);
int run_kit_guest(std::string_view discovery, std::string_view game_id, const char* answer_file,
                  const char* question_file);

int main(int argc, char** argv) {
  // Started as a game by `game --spawn`: the tool's own words come first.
  if (argc >= 6 && std::strcmp(argv[1], "--game-id") == 0) {
    argc -= 5;
    argv += 5;
  } else if (argc >= 5 && std::strcmp(argv[1], "--game-id") == 0 && std::strcmp(argv[3], "--discovery") == 0) {
    // Started by host-test as a guest with a CPU picture.
    return run_cpu_guest(argv[2], argv[4], false);
  }
  if (argc >= 6 && std::strcmp(argv[1], "one-frame") == 0 && std::strcmp(argv[2], "--game-id") == 0 &&
      std::strcmp(argv[4], "--discovery") == 0) {
    // Started by host-test with "-- one-frame": its own word comes first.
    return run_cpu_guest(argv[3], argv[5], true);
  }
  if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "say") == 0) {
    std::printf("%s\n", argv[2]);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc >= 3 && std::strcmp(argv[1], "count") == 0) {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 2;
    for (std::uint64_t counter = 1; counter < UINT64_MAX; ++counter) {
      std::fseek(file, 0, SEEK_SET);
      std::fwrite(&counter, sizeof counter, 1, file);
      std::fflush(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  if (argc >= 6 && std::strcmp(argv[1], "kit") == 0) return run_kit_guest(argv[2], argv[3], argv[4], argv[5]);
  if (argc >= 5 && std::strcmp(argv[1], "windows") == 0) return run_windows(argc, argv);
  std::fprintf(stderr, "usage: korvex_cli_child count <file> | sleep <s> | windows <kind> <ready> <stop>\n");
  return 64;
}
