// Runs one of the crash explorer's operations on the PC under ROOT (or
// settles what one cut off left: `settle`, or reviews what an install of
// version 1 would do: `review`) and breaks in before its N-th
// file call (creating, writing, syncing, renaming or removing a file or a
// folder, as korvex_testing's file calls count them):
//
//   --count 0              breaks nothing; writes how many calls it made to
//                          ROOT/../calls.txt
//   --list 0               breaks nothing; writes each call it made, a line
//                          each, to ROOT/../calls.txt
//   --die-before-call N    killed there, as a crash or a kill ends it
//   --power-cut-before-call N
//                          killed there as a power cut ends it, listing in
//                          ROOT/../power-cut.txt the files whose bytes
//                          weren't on disk yet
//   --full-disk-from-call N
//                          every write from there on fails, as on a full disk
//   --fail-call N ERROR    that one call fails with ERROR (EACCES, ENOSPC or
//                          EIO), as the system refuses it, and the rest go on
//   --count-all 0, --list-all 0
//                          as --count and --list, counting every call that
//                          looks at files too (opening, stat, listing,
//                          reading), as the ways below count them
//   --fail-any-call N ERROR
//                          the N-th of every call, looks included, fails
//                          with ERROR once, and the rest go on
//   --fail-matching 0 ERROR CALL[|CALL...]...
//                          every call described as one of the CALLs (looks
//                          included) fails with ERROR (a folder the system
//                          won't let go, or one the player may not list, a
//                          file it won't let Korvex open, say), or, for a
//                          CALL ending "#N", only the N-th call described
//                          so; a CALL ending "*" stands for every call
//                          whose description starts with what is before
//                          it (a name the operation makes up as it runs:
//                          "renameat2 .../crane.lua -> *"); the rest go on
//   --on-a-disk-of N       breaks nothing: mounts a small disk of the
//                          helper's own at ROOT (an empty folder), prepares
//                          the PC there, leaves N bytes free on it and runs
//                          the operation twice, judging the PC as each run
//                          leaves it; what it found is written to
//                          ROOT/../disk.txt (the disk goes with the helper),
//                          exit code 3 where no disk could be made
//   --edit-before-call N [EDIT [OPERATION]]
//                          the player writes to each of the files the
//                          explorer edits (the operation's edited_files, or
//                          OPERATION's while settling) as EDIT says (append,
//                          the default, empty or replace), and the operation
//                          goes on; the writes made are listed in
//                          ROOT/../edited.txt
//
// The call broken in before is written to ROOT/../call.txt, for the test's
// failure message. Exit code 0 when the operation succeeded (its lines in
// ROOT/../lines.txt), 1 with its error on stderr and in ROOT/../error.txt, 2
// for a usage error.
//
//   korvex_install_crash_helper ROOT update --die-before-call 17
//   korvex_install_crash_helper ROOT settle --edit-before-call 3 replace update
//   korvex_install_crash_helper ROOT review --fail-matching 0 EACCES "openat ROOT/pc/addons/hud/saves"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/install_crash.hpp"
#include "korvex/testing/faults.hpp"
#include "korvex/testing/file_calls.hpp"
#include "korvex/testing/small_disk.hpp"

namespace {

namespace fs = std::filesystem;
namespace file_calls = korvex_testing::file_calls;
using namespace korvex_content::testing;

// Writes `text` to `path` whole (the action's own calls aren't counted).
void note(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

std::optional<int> error_of(std::string_view word) {
  if (word == "EACCES") return EACCES;
  if (word == "ENOSPC") return ENOSPC;
  if (word == "EIO") return EIO;
  return std::nullopt;
}

// Writes to `path` as `edit` says, where its folder stands (a link is never
// followed): the write made, none when there was nothing to write to.
std::optional<PlayersEdit> edit_file(const fs::path& path, Edit edit) {
  struct stat there {};
  const bool stood = ::lstat(path.c_str(), &there) == 0;
  if (stood && !S_ISREG(there.st_mode)) return std::nullopt;  // a folder of the other version, or a link
  const auto write_all = [](int fd, std::string_view bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  switch (edit) {
    case Edit::append: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      const bool added = write_all(fd, PLAYERS_LINE);
      ::close(fd);
      if (!added) return std::nullopt;
      break;
    }
    case Edit::empty: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return std::nullopt;
      ::close(fd);
      break;
    }
    case Edit::replace: {
      fs::path saved = path;
      saved += ".players-save";
      const int fd = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return std::nullopt;
      const bool written = write_all(fd, PLAYERS_VERSION);
      ::close(fd);
      if (!written || ::rename(saved.c_str(), path.c_str()) != 0) {
        ::unlink(saved.c_str());
        return std::nullopt;
      }
      break;
    }
  }
  return PlayersEdit{edit, stood, path};
}

// The operation run twice on a disk of the helper's own that it fills
// (--on-a-disk-of): each run's outcome, the bytes free on the disk before and
// after it, and what the judging finds of the PC as it leaves it, a line
// each ("run N ok" or "run N error: {error}", "free N {before} {after}",
// "problem N {problem}"), in ROOT/../disk.txt.
int on_a_small_disk(const fs::path& root, CrashOperation operation, long room) {
  const fs::path report = root.parent_path() / "disk.txt";
  if (auto disk = korvex_testing::small_disk(root, std::uint64_t{256} << 20); !disk) {
    note(report, "no disk: " + disk.error() + "\n");
    return 3;
  }
  std::string found;
  if (auto prepared = prepare_crash_pc(root, operation); !prepared) {
    note(report, "not prepared: " + prepared.error() + "\n");
    return 2;
  }
  if (auto left = korvex_testing::leave_room(root, static_cast<std::uint64_t>(room)); !left) {
    note(report, "no room left: " + left.error() + "\n");
    return 2;
  }
  for (int run = 1; run <= 2; ++run) {
    const std::string n = std::to_string(run);
    const auto before = korvex_testing::free_bytes(root);
    auto done = run_crash_operation(root, operation);
    const auto after = korvex_testing::free_bytes(root);
    found += done ? "run " + n + " ok\n" : "run " + n + " error: " + done.error() + "\n";
    found += "free " + n + " " + std::to_string(before.value_or(0)) + " " + std::to_string(after.value_or(0)) + "\n";
    for (const std::string& problem : crash_pc_problems(root, operation, {.as_it_stands = true})) {
      found += "problem " + n + " " + problem + "\n";
    }
  }
  note(report, found);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: korvex_install_crash_helper ROOT OPERATION|settle|review --count|--list|--count-all|--list-all|"
               "--die-before-call|--power-cut-before-call|--full-disk-from-call|--fail-call|--fail-any-call|"
               "--fail-matching|--on-a-disk-of|--edit-before-call N [ERROR|EDIT [OPERATION|CALL]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc > 7 && std::string_view(argv[3]) != "--fail-matching")) return usage();
  const std::string_view word = argv[2];
  const auto operation = crash_operation_of(word);
  if (!operation && word != "settle" && word != "review") return usage();
  const fs::path root = argv[1];
  const std::string_view mode = argv[3];
  const long at = std::strtol(argv[4], nullptr, 10);
  const std::string_view detail = argc > 5 ? argv[5] : "";
  // Whose files the player edits: the operation's, or (settling) the one named.
  const bool matching = mode == "--fail-matching";
  const auto edited_of = argc > 6 && !matching ? crash_operation_of(argv[6]) : operation;
  // The calls to fail, each with how many of its kind go before the one
  // that fails (none: every one).
  struct Matched {
    std::string call;
    std::optional<long> nth;
    bool start = false;  // `call` is how the description starts
    long seen = 0;
  };
  std::vector<Matched> matched;
  for (int i = 6; matching && i < argc; ++i) {
    for (std::string_view rest = argv[i]; !rest.empty();) {
      const std::size_t bar = rest.find('|');
      std::string call(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      std::optional<long> nth;
      if (const std::size_t mark = call.rfind('#'); mark != std::string::npos) {
        nth = std::strtol(call.c_str() + mark + 1, nullptr, 10);
        call.resize(mark);
      }
      const bool start = call.ends_with('*');
      if (start) call.pop_back();
      matched.push_back({std::move(call), nth, start});
    }
  }
  const auto edit = detail.empty() ? std::optional(Edit::append) : edit_of(detail);
  const auto error = error_of(detail);
  const bool failing = mode == "--fail-call" || mode == "--fail-any-call" || matching;
  if (mode == "--on-a-disk-of") return operation ? on_a_small_disk(root, *operation, at) : usage();
  const bool listing = mode == "--list" || mode == "--list-all";
  const bool counting = mode == "--count" || mode == "--count-all";
  const file_calls::Calls calls = mode == "--count-all" || mode == "--list-all" || mode == "--fail-any-call" || matching
                                      ? file_calls::Calls::all
                                      : file_calls::Calls::changing;
  if ((failing && !error) || (matching && matched.empty()) || (mode == "--edit-before-call" && (!edit || !edited_of))) {
    return usage();
  }
  std::optional<korvex_testing::FileSizeLimit> full;
  std::string listed;
  const auto action = [&](std::string_view call) {
    if (listing) {
      listed.append(call).append("\n");
      return;
    }
    if (matching) {
      for (Matched& one : matched) {
        if (one.start ? !call.starts_with(one.call) : call != one.call) continue;
        if (!one.nth || ++one.seen == *one.nth) file_calls::fail_this_call(*error);
      }
      return;
    }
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
    } else if (mode == "--fail-call" || mode == "--fail-any-call") {
      file_calls::fail_this_call(*error);
    } else if (mode == "--edit-before-call") {
      std::string edited;
      for (const fs::path& path : edited_files(root, *edited_of)) {
        if (auto made = edit_file(path, *edit)) edited += edit_line(*made) + "\n";
      }
      note(root.parent_path() / "edited.txt", edited);
    }
  };
  if (listing || matching) {
    file_calls::start_every(action, calls);
  } else {
    file_calls::start(counting ? 0 : at, action, calls);
  }
  auto done = operation          ? run_crash_operation(root, *operation)
              : word == "review" ? review_crash_install(root)
                                 : settle_crash_pc(root);
  file_calls::stop();
  full.reset();  // (what it says is written whole)
  if (counting) note(root.parent_path() / "calls.txt", std::to_string(file_calls::counted()));
  if (listing) note(root.parent_path() / "calls.txt", listed);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    note(root.parent_path() / "error.txt", done.error());
    return 1;
  }
  std::string lines;
  for (const std::string& line : *done) lines += line + "\n";
  note(root.parent_path() / "lines.txt", lines);
  return 0;
}
