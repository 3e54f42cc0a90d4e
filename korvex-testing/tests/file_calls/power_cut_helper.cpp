// The program the power-cut tests start: it runs one of the scenarios below
// in `<folder>/root`, counting its file calls, and ends as a power cut would
// with the list of the files that such a cut takes back in `<folder>/list`.
//
//   korvex_testing_file_calls_helper <scenario> <folder>         dies after the scenario
//   korvex_testing_file_calls_helper <scenario> <folder> <at>    dies before its at-th file call
//
// A scenario's setup runs before counting starts, so what it writes is not
// noted. Exit codes: 0 when the at-th call never came, 2 when a step failed
// or the arguments don't name a scenario; a power cut ends the program by
// SIGKILL.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "korvex/testing/file_calls.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = korvex_testing::file_calls;

// Shared by must and by main's own argument checks, so a broken helper run stays distinct both
// from 0 and from death by signal.
constexpr int FAILED_STEP = 2;

// A step that must succeed; the program ends naming it otherwise.
void must(bool done, const char* step) {
  // The condition is evaluated as an argument just before the call, so errno still belongs to the
  // failing system call when strerror reads it.
  if (done) return;
  std::fprintf(stderr, "file calls helper: %s: %s\n", step, std::strerror(errno));
  std::exit(FAILED_STEP);
}

int open_new(const fs::path& path) {
  // O_EXCL makes an existing name an error, so a scenario can't silently reuse a leftover file and
  // each call here really creates one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  must(fd >= 0, "open a new file");
  return fd;
}

int open_existing(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  must(fd >= 0, "open a file");
  return fd;
}

void put(int fd, std::string_view bytes) {
  // One write call and no retry loop: a short write counts as a failed step, which keeps each put
  // at exactly one counted call.
  must(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
}

// A new file holding a few bytes, its descriptor closed.
void write_file(const fs::path& path) {
  const int fd = open_new(path);
  // Nothing syncs these bytes, so a scenario that uses this helper leaves them unsynced unless it
  // syncs them itself later.
  put(fd, "bytes");
  ::close(fd);
}

// A file holding a few bytes, put on disk.
void synced_file(const fs::path& path) {
  const int fd = open_new(path);
  put(fd, "bytes");
  must(::fsync(fd) == 0, "fsync");
  ::close(fd);
}

// One named run. Both functions get the same root folder; main calls setup before counting starts
// and body after, so whatever must already exist without being counted belongs in setup.
struct Scenario {
  const char* name;
  std::function<void(const fs::path& root)> setup;
  std::function<void(const fs::path& root)> body;
};

// Stands in where a scenario has nothing to prepare: main calls setup unconditionally, and an
// empty std::function would throw.
void nothing(const fs::path&) {}

// The table main searches by name. Names must stay unique, since the search doesn't stop at the
// first match and a later duplicate would win.
const Scenario SCENARIOS[] = {
    {"written", nothing, [](const fs::path& root) { write_file(root / "a"); }},
    {"written_then_fdatasynced", nothing,
     [](const fs::path& root) {
       const int fd = open_new(root / "a");
       put(fd, "bytes");
       must(::fdatasync(fd) == 0, "fdatasync");
       ::close(fd);
     }},
    {"written_again_after_fsync", nothing,
     [](const fs::path& root) {
       const int fd = open_new(root / "a");
       put(fd, "bytes");
       must(::fsync(fd) == 0, "fsync");
       // The fsync covered the first 5 bytes only; these 4 come after it, so the file is 9 bytes
       // long with an unsynced tail.
       put(fd, "more");
       ::close(fd);
     }},
    {"written_twice_after_fsync", nothing,
     [](const fs::path& root) {
       const int fd = open_new(root / "a");
       put(fd, "bytes");
       must(::fsync(fd) == 0, "fsync");
       // Two separate writes follow the sync: the length goes from 5 synced bytes to 9, then to
       // 14.
       put(fd, "more");
       put(fd, "again");
       ::close(fd);
     }},
    {"written_then_renamed", nothing,
     [](const fs::path& root) {
       write_file(root / "a.tmp");
       // The bytes are still unsynced when the name changes, so the unsynced state has to be
       // followed from a.tmp to a.
       must(::rename((root / "a.tmp").c_str(), (root / "a").c_str()) == 0, "rename");
     }},
    {"synced_then_renamed", nothing,
     [](const fs::path& root) {
       synced_file(root / "a.tmp");
       must(::rename((root / "a.tmp").c_str(), (root / "a").c_str()) == 0, "rename");
     }},
    {"synced_through_another_descriptor", nothing,
     [](const fs::path& root) {
       const int writer = open_new(root / "a");
       put(writer, "bytes");
       // fsync works on the file, not on the descriptor that wrote it, so syncing through this
       // read-only one also covers the writer's bytes.
       const int reader = open_existing(root / "a", O_RDONLY);
       must(::fsync(reader) == 0, "fsync");
       ::close(reader);
       ::close(writer);
     }},
    {"syncfs", nothing,
     [](const fs::path& root) {
       write_file(root / "a");
       must(::mkdir((root / "sub").c_str(), 0700) == 0, "mkdir");
       write_file(root / "sub" / "b");
       // syncfs takes any open descriptor on the file system, so the root folder's own is enough
       // to cover both a and sub/b.
       const int folder = open_existing(root, O_RDONLY | O_DIRECTORY);
       must(::syncfs(folder) == 0, "syncfs");
       ::close(folder);
     }},
    {"sync", nothing,
     [](const fs::path& root) {
       write_file(root / "a");
       ::sync();
     }},
    {"made_but_never_written", nothing,
     [](const fs::path& root) {
       ::close(open_new(root / "a"));
       must(::mkdir((root / "sub").c_str(), 0700) == 0, "mkdir");
       must(::symlink("a", (root / "link").c_str()) == 0, "symlink");
     }},
    {"linked", nothing,
     [](const fs::path& root) {
       write_file(root / "a");
       // Both names now lead to the same unsynced file.
       must(::link((root / "a").c_str(), (root / "b").c_str()) == 0, "link");
     }},
    {"in_folders", nothing,
     [](const fs::path& root) {
       fs::create_directories(root / "sub" / "deeper");
       write_file(root / "sub" / "deeper" / "c");
     }},
    {"every_writing_call",
     [](const fs::path& root) {
       // Synced and made before counting, so the body's size changes are the only counted calls on
       // the three files named below.
       synced_file(root / "source");
       for (const char* name : {"ftruncate", "truncate", "fallocate"}) synced_file(root / name);
     },
     [](const fs::path& root) {
       // The two pieces add up to 5 bytes, the total checked below. The casts are needed because
       // iovec holds non-const pointers, though the writing calls only read through them.
       const iovec pieces[] = {{const_cast<char*>("by"), 2}, {const_cast<char*>("tes"), 3}};
       int fd = open_new(root / "pwrite");
       must(::pwrite(fd, "bytes", 5, 0) == 5, "pwrite");
       ::close(fd);
       fd = open_new(root / "writev");
       must(::writev(fd, pieces, 2) == 5, "writev");
       ::close(fd);
       fd = open_new(root / "pwritev");
       must(::pwritev(fd, pieces, 2, 0) == 5, "pwritev");
       ::close(fd);
       fd = open_existing(root / "ftruncate", O_WRONLY);
       // Shrinks the file from 5 bytes to 1, while truncate below grows its file from 5 to 100 and
       // fallocate from 5 to 4096.
       must(::ftruncate(fd, 1) == 0, "ftruncate");
       ::close(fd);
       must(::truncate((root / "truncate").c_str(), 100) == 0, "truncate");
       fd = open_existing(root / "fallocate", O_WRONLY);
       must(::fallocate(fd, 0, 0, 4096) == 0, "fallocate");
       ::close(fd);
       const int source = open_existing(root / "source", O_RDONLY);
       fd = open_new(root / "copy_file_range");
       // Null offsets make the call use and advance both descriptors' own positions, which leaves
       // source at 5, its end.
       must(::copy_file_range(source, nullptr, fd, nullptr, 5, 0) == 5, "copy_file_range");
       ::close(fd);
       // An explicit offset is needed because source already stands at its end: with a null one,
       // sendfile would find nothing to copy and return 0 instead of 5.
       off_t offset = 0;
       fd = open_new(root / "sendfile");
       must(::sendfile(fd, source, &offset, 5) == 5, "sendfile");
       ::close(fd);
       ::close(source);
       std::ofstream stream(root / "ofstream");
       stream << "bytes";
       // The stream may hold the bytes in its buffer until close, so a failed write may show only
       // afterwards; the check has to follow it.
       stream.close();
       must(!stream.fail(), "write through std::ofstream");
     }},
    {"truncated_by_open", [](const fs::path& root) { synced_file(root / "a"); },
     [](const fs::path& root) {
       ::close(open_existing(root / "a", O_WRONLY | O_TRUNC));
       // Without O_EXCL, unlike open_new: here O_TRUNC meets a file that doesn't exist yet, while
       // a above is cut from 5 bytes to 0.
       const int fd = ::open((root / "b").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
       must(fd >= 0, "open a new file to truncate");
       ::close(fd);
     }},
    {"removed_and_replaced", nothing,
     [](const fs::path& root) {
       write_file(root / "gone");
       must(::unlink((root / "gone").c_str()) == 0, "unlink");
       write_file(root / "a");
       synced_file(root / "a.tmp");
       // The synced file takes the place of an unsynced one of the same name, so a must end up
       // judged by the new file, not by the writes to the old.
       must(::rename((root / "a.tmp").c_str(), (root / "a").c_str()) == 0, "rename over");
     }},
    {"links_not_followed",
     [](const fs::path& root) { must(::mkdir((root.parent_path() / "outside").c_str(), 0700) == 0, "mkdir outside"); },
     [](const fs::path& root) {
       // A sibling of root, so x is reachable from root only through the two links.
       const fs::path outside = root.parent_path() / "outside";
       write_file(outside / "x");
       must(::symlink(outside.c_str(), (root / "folder_link").c_str()) == 0, "symlink to a folder");
       must(::symlink((outside / "x").c_str(), (root / "file_link").c_str()) == 0, "symlink to a file");
       write_file(root / "a");
     }},
    // A file put in place as the system writes files whole, then a second
    // one, then the first removed: nine calls.
    {"install", nothing,
     [](const fs::path& root) {
       // The numbers are the values for the third argument; close isn't counted. With 4, the run
       // ends before the rename, with a.tmp synced and no a; with 10, the body finishes and the
       // program returns 0.
       const int fd = open_new(root / "a.tmp");                                        // 1
       put(fd, "bytes");                                                               // 2
       must(::fsync(fd) == 0, "fsync");                                                // 3
       ::close(fd);                                                                    //
       must(::rename((root / "a.tmp").c_str(), (root / "a").c_str()) == 0, "rename");  // 4
       const int other = open_new(root / "b");                                         // 5
       put(other, "bytes");                                                            // 6
       must(::mkdir((root / "sub").c_str(), 0700) == 0, "mkdir");                      // 7
       must(::fdatasync(other) == 0, "fdatasync");                                     // 8
       ::close(other);                                                                 //
       must(::unlink((root / "a").c_str()) == 0, "unlink");                            // 9
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <scenario> <folder> [at]\n", argv[0]);
    return FAILED_STEP;
  }
  const Scenario* scenario = nullptr;
  for (const Scenario& candidate : SCENARIOS)
    if (std::string_view(candidate.name) == argv[1]) scenario = &candidate;
  if (scenario == nullptr) {
    std::fprintf(stderr, "file calls helper: no scenario %s\n", argv[1]);
    return FAILED_STEP;
  }
  const fs::path folder = argv[2];
  const fs::path root = folder / "root";
  const fs::path list = folder / "list";
  // mkdir makes a single level and fails on an existing folder, so each run needs a folder that
  // exists and holds no root yet. The list lies beside root, not within it.
  must(::mkdir(root.c_str(), 0700) == 0, "mkdir root");
  scenario->setup(root);
  // This branch relies on die_as_power_cut not returning: the code after it reads argv[3], which
  // is null when only two arguments were given.
  if (argc == 3) {
    fc::start(0, nullptr);
    scenario->body(root);
    fc::die_as_power_cut(root, list);
  }
  // The callback captures root and list by reference; both live in main until after stop.
  fc::start(std::atol(argv[3]), [&](std::string_view) { fc::die_as_power_cut(root, list); });
  scenario->body(root);
  // Reached only when the body made fewer calls than the one asked for.
  fc::stop();
  return 0;
}
