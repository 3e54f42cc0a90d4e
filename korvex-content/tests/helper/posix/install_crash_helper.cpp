// Runs one of the crash explorer's operations on the PC under ROOT (or
// settles what one cut off left: `settle`) and breaks in before its N-th
// file call (creating, writing, syncing, renaming or removing a file or a
// folder, as korvex_testing's file calls count them):
//
//   --count 0              breaks nothing; writes how many calls it made to
//                          ROOT/../calls.txt
//   --die-before-call N    killed there, as a crash or a kill ends it
//   --power-cut-before-call N
//                          killed there as a power cut ends it, listing in
//                          ROOT/../power-cut.txt the files whose bytes
//                          weren't on disk yet
//   --full-disk-from-call N
//                          every write from there on fails, as on a full disk
//   --edit-before-call N   the player appends a line to each of the files the
//                          explorer edits that stands there then (the
//                          operation's edited_files), and the operation goes
//                          on; the paths edited are listed in
//                          ROOT/../edited.txt
//
// The call broken in before is written to ROOT/../call.txt, for the test's
// failure message. Exit code 0 when the operation succeeded, 1 with its
// error on stderr and in ROOT/../error.txt, 2 for a usage error.
//
//   korvex_install_crash_helper ROOT update --die-before-call 17
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "helper/install_crash.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/file_calls.hpp"

namespace {

namespace fs = std::filesystem;
namespace file_calls = korvex_testing::file_calls;
using namespace korvex_content::testing;

// Writes `text` to `path` whole (the action's own calls aren't counted).
void note(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view word = argc == 5 ? argv[2] : "";
  const auto operation = crash_operation_of(word);
  if (!operation && word != "settle") {
    std::fprintf(stderr,
                 "usage: korvex_install_crash_helper ROOT OPERATION|settle --count|--die-before-call|"
                 "--power-cut-before-call|--full-disk-from-call|--edit-before-call N\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string_view mode = argv[3];
  const long at = std::strtol(argv[4], nullptr, 10);
  std::optional<korvex_testing::FileSizeLimit> full;
  const auto action = [&](std::string_view call) {
    note(root.parent_path() / "call.txt", call);
    if (mode == "--die-before-call") {
      std::raise(SIGKILL);
    } else if (mode == "--power-cut-before-call") {
      file_calls::die_as_power_cut(root, root.parent_path() / "power-cut.txt");
    } else if (mode == "--full-disk-from-call") {
      auto limit = korvex_testing::FileSizeLimit::start(1);
      if (!limit) {
        std::fprintf(stderr, "%s\n", limit.error().c_str());
        std::exit(2);
      }
      full.emplace(std::move(*limit));
    } else if (mode == "--edit-before-call" && operation) {
      std::string edited;
      for (const fs::path& path : edited_files(root, *operation)) {
        // Added to the file where it stands, when it stands there.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const bool added =
            ::write(fd, PLAYERS_LINE.data(), PLAYERS_LINE.size()) == static_cast<ssize_t>(PLAYERS_LINE.size());
        ::close(fd);
        if (added) edited += path.string() + "\n";
      }
      note(root.parent_path() / "edited.txt", edited);
    }
  };
  file_calls::start(mode == "--count" ? 0 : at, action);
  auto done = operation ? run_crash_operation(root, *operation) : settle_crash_pc(root);
  file_calls::stop();
  if (mode == "--count") note(root.parent_path() / "calls.txt", std::to_string(file_calls::counted()));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    note(root.parent_path() / "error.txt", done.error());
    return 1;
  }
  return 0;
}
