// The counting of file calls (file_calls.hpp): each kind of call, made
// through the C library and through std::filesystem, counts as the header
// says and the rest don't; the calls that look count only when the looks are
// counted too (Calls::all), each described as it is counted, and fail as the
// system would when the action says so; the action runs once, before the
// chosen call, with the call's description, and what it does itself is not
// counted; threads counting together reach the exact total. The power cut
// runs in the helper program (power_cut_helper.cpp), whose list of files is
// read back here.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/file_calls.hpp"
#include "korvex/testing/scratch.hpp"

extern "C" {
// The checked entry points of glibc, which a build with _FORTIFY_SOURCE calls in place of open,
// read and the rest. They are declared by hand so the tests can call them by name in a build of
// any kind. C linkage checks no types, so each signature has to match the library's exactly. The
// open ones take no mode, and glibc aborts when they are asked to create, so the cases below reach
// them with O_TRUNC or O_RDONLY.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int folder, const char* path, int flags);
int __openat64_2(int folder, const char* path, int flags);
// `room` is the true size of the buffer behind `bytes`; glibc aborts the process when `size` is
// larger. The cases pass the same value for both, so the check passes and the call behaves as a
// plain read.
ssize_t __read_chk(int fd, void* bytes, size_t size, size_t room);
ssize_t __pread_chk(int fd, void* bytes, size_t size, off_t offset, size_t room);
ssize_t __pread64_chk(int fd, void* bytes, size_t size, off64_t offset, size_t room);
// From here on noexcept is part of the declaration: glibc marks these functions as not throwing,
// and a redeclaration that disagrees with one already seen in a system header would not compile.
ssize_t __readlink_chk(const char* path, char* target, size_t size, size_t room) noexcept;
ssize_t __readlinkat_chk(int folder, const char* path, char* target, size_t size, size_t room) noexcept;
char* __realpath_chk(const char* path, char* resolved, size_t room) noexcept;
// The older entry points behind stat, lstat, fstat and fstatat. Their first argument tells the
// library which layout of the struct the caller uses, and the cases pass 1 for it.
int __xstat(int version, const char* path, struct stat* about) noexcept;
int __xstat64(int version, const char* path, struct stat64* about) noexcept;
int __lxstat(int version, const char* path, struct stat* about) noexcept;
int __lxstat64(int version, const char* path, struct stat64* about) noexcept;
int __fxstat(int version, int fd, struct stat* about) noexcept;
int __fxstat64(int version, int fd, struct stat64* about) noexcept;
int __fxstatat(int version, int folder, const char* path, struct stat* about, int flags) noexcept;
int __fxstatat64(int version, int folder, const char* path, struct stat64* about, int flags) noexcept;
}

namespace {

namespace fs = std::filesystem;
namespace fc = korvex_testing::file_calls;

// Stops counting when a test ends, whatever happened in it.
struct Counting {
  // `at` is the number of the counted call that the action runs before, counted from 1. Passing 0
  // with a null action, as many tests do, counts and never runs anything. Unless told otherwise
  // only the calls that change files are counted.
  Counting(long at, fc::Action action, fc::Calls calls = fc::Calls::changing) {
    fc::start(at, std::move(action), calls);
  }
  // Counting belongs to the process, not to this object, so leaving it on would count the next
  // test's calls too and could run an action whose captured locals are gone. The count itself
  // stays readable after stopping. Declare this after whatever the action captures, so that it is
  // destroyed first.
  ~Counting() { fc::stop(); }
};

// A scratch folder (by its real path, as the system names descriptors) with
// a file that holds bytes ("full"), an empty one ("empty") and a folder
// holding a file ("sub/inner"), all made before counting starts.
struct Bench {
  fs::path folder;

  // canonical needs the folder to exist, so the scratch folder is made first. Each unnamed stream
  // is destroyed at the end of its own statement, which flushes and closes it: "full" holds its 5
  // bytes before the next line runs. The sizes and read results expected further down rest on that
  // 5.
  explicit Bench(const std::string& name) : folder(fs::canonical(korvex_testing::scratch_folder(name))) {
    std::ofstream(folder / "full") << "bytes";
    // Opening the stream is enough to create the file; nothing is written to it, so its size is 0.
    std::ofstream(folder / "empty");
    fs::create_directory(folder / "sub");
    std::ofstream(folder / "sub" / "inner") << "bytes";
  }

  // Only joins strings and touches no file, so cases may call it while counting is on without
  // changing the count.
  std::string path(const char* name) const { return (folder / name).string(); }

  // A descriptor, opened before counting starts, closed with the bench.
  int open(const char* name, int flags) {
    // No mode is passed, so `flags` must not ask for a file to be created. The descriptor is
    // stored even when opening failed, which keeps fds.back() the result of the latest open;
    // closing -1 later only yields an error that nobody reads.
    const int fd = ::open(path(name).c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    fds.push_back(fd);
    return fd;
  }
  // Joins "." to the folder, giving a descriptor of the bench's own folder, which the cases use as
  // the base of openat, renameat and the other calls that take a folder.
  int folder_fd() { return open(".", O_RDONLY | O_DIRECTORY); }

  // A listing of a folder, opened before counting starts, closed with the
  // bench.
  DIR* list(const char* name) {
    // Only a listing that was opened is kept, because the destructor hands each stored pointer to
    // closedir, which must not get null.
    DIR* const listing = ::opendir(path(name).c_str());
    EXPECT_NE(listing, nullptr) << name;
    if (listing != nullptr) listings.push_back(listing);
    return listing;
  }

  // Owns whatever is still in the two lists. A case that closes a descriptor itself, or gives it
  // to a listing, has to open it without the bench or take it out of `fds`; otherwise the same
  // number is closed twice, by then perhaps as someone else's file.
  ~Bench() {
    for (const int fd : fds) ::close(fd);
    for (DIR* const listing : listings) ::closedir(listing);
  }

  // Kept in the order of opening. The failure cases use back() to reach the descriptor that their
  // setup, or their refused call, opened last, so an extra open in between would make them act on
  // the wrong one.
  std::vector<int> fds;
  std::vector<DIR*> listings;
};

// The descriptors a call writes to that aren't regular files, made before
// counting starts.
struct Pipe {
  // The first end reads and the second writes. Starting from -1 matters if pipe2 fails: it then
  // leaves the array alone, and the destructor closes -1 twice rather than descriptor 0.
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

// One row of the table run by EachCall. The name becomes both the test's name and part of the
// scratch folder's, so it must be unique in the table and made only of letters, digits and
// underscores, as GoogleTest requires.
struct CountCase {
  const char* name;
  // How many calls are expected to count when only those that change files do. An attempt counts
  // whether or not it succeeds: making a folder that exists already is 1.
  long counted;
  // Makes the call in a bench; the setup it needs (descriptors, pipes) comes
  // first, before counting starts, through `ready`.
  std::function<void(Bench& bench, const std::function<void()>& ready)> run;
};

// A case whose setup is nothing.
template <typename Call>
std::function<void(Bench&, const std::function<void()>&)> plain(Call call) {
  // Counting starts before the call is entered, so everything the lambda does is under the count,
  // including the opening and closing around the call of interest. That is why a case that needs a
  // descriptor whose opening must stay out writes its own lambda instead.
  return [call](Bench& bench, const std::function<void()>& ready) {
    ready();
    call(bench);
  };
}

// Two pieces of 2 and 3 bytes, so a gathered write of both returns 5. iovec has no const pointer,
// hence the casts; the writing calls only read from these literals.
const iovec PIECES[] = {{const_cast<char*>("by"), 2}, {const_cast<char*>("tes"), 3}};

// Each row runs in a fresh bench. Where one statement makes several calls, the number is their
// sum: create_directories on a/b/c makes three folders and gives 3, an ofstream opens once and
// writes its buffer once and gives 2, and remove_all on "sub" removes "inner" and then "sub" and
// gives 2. A row with 0 pins down that a call stays out of the count.
const CountCase COUNT_CASES[] = {
    // Creating.
    {"open_creating", 1,
     plain([](Bench& b) { ::close(::open(b.path("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); })},
    {"open_truncating", 1, plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_WRONLY | O_TRUNC)); })},
    {"open_tmpfile", 1, plain([](Bench& b) { ::close(::open(b.folder.c_str(), O_TMPFILE | O_WRONLY, 0600)); })},
    {"open_to_read", 0, plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_RDONLY)); })},
    {"open_to_write_without_creating", 0,
     plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_WRONLY | O_APPEND)); })},
    {"open_creating_an_existing_file_exclusively_fails_but_counts", 1,
     plain([](Bench& b) { EXPECT_LT(::open(b.path("full").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0); })},
    {"open64", 1, plain([](Bench& b) { ::close(::open64(b.path("new").c_str(), O_WRONLY | O_CREAT, 0600)); })},
    {"openat", 1,
     [](Bench& b, const auto& ready) {
       // The folder's descriptor is opened before counting begins, so the one call counted is the
       // openat on it. Opening it only reads and would not count here anyway, but the order keeps
       // the row independent of that rule.
       const int folder = b.folder_fd();
       ready();
       ::close(::openat(folder, "new", O_WRONLY | O_CREAT, 0600));
     }},
    {"openat64", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       ::close(::openat64(folder, "new", O_WRONLY | O_CREAT, 0600));
     }},
    {"openat_to_read", 0,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       ::close(::openat(folder, "full", O_RDONLY));
     }},
    {"__open_2", 1, plain([](Bench& b) { ::close(::__open_2(b.path("full").c_str(), O_WRONLY | O_TRUNC)); })},
    {"__open64_2", 1, plain([](Bench& b) { ::close(::__open64_2(b.path("full").c_str(), O_WRONLY | O_TRUNC)); })},
    {"__open_2_to_read", 0, plain([](Bench& b) { ::close(::__open_2(b.path("full").c_str(), O_RDONLY)); })},
    {"__openat_2", 1,
     [](Bench& b, const auto& ready) {
       // With O_TRUNC on an existing file the call changes it and needs no mode, which is how an
       // entry point that cannot create is made to count.
       const int folder = b.folder_fd();
       ready();
       ::close(::__openat_2(folder, "full", O_WRONLY | O_TRUNC));
     }},
    {"__openat64_2", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       ::close(::__openat64_2(folder, "full", O_WRONLY | O_TRUNC));
     }},
    {"creat", 1, plain([](Bench& b) { ::close(::creat(b.path("new").c_str(), 0600)); })},
    {"creat64", 1, plain([](Bench& b) { ::close(::creat64(b.path("new").c_str(), 0600)); })},
    {"fopen_to_write", 1, plain([](Bench& b) { std::fclose(std::fopen(b.path("new").c_str(), "w")); })},
    {"fopen_to_append", 1, plain([](Bench& b) { std::fclose(std::fopen(b.path("full").c_str(), "a")); })},
    {"fopen_to_read", 0, plain([](Bench& b) { std::fclose(std::fopen(b.path("full").c_str(), "r")); })},
    {"fopen_to_update", 0, plain([](Bench& b) { std::fclose(std::fopen(b.path("full").c_str(), "r+")); })},
    {"ofstream_opens_and_writes", 2, plain([](Bench& b) { std::ofstream(b.folder / "new") << "bytes"; })},
    {"ifstream_reads", 0,
     plain([](Bench& b) {
       std::ifstream stream(b.folder / "full");
       // The extra parentheses around the first iterator are needed: without them the line would
       // declare a function called `text` instead of reading the stream.
       std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
       EXPECT_EQ(text, "bytes");
     })},
    {"mkdir", 1, plain([](Bench& b) { EXPECT_EQ(::mkdir(b.path("made").c_str(), 0700), 0); })},
    {"mkdir_of_an_existing_folder_fails_but_counts", 1,
     plain([](Bench& b) { EXPECT_NE(::mkdir(b.path("sub").c_str(), 0700), 0); })},
    {"mkdirat", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::mkdirat(folder, "made", 0700), 0);
     }},
    {"create_directories_one_mkdir_a_folder", 3,
     plain([](Bench& b) { EXPECT_TRUE(fs::create_directories(b.folder / "a" / "b" / "c")); })},
    {"link", 1, plain([](Bench& b) { EXPECT_EQ(::link(b.path("full").c_str(), b.path("new").c_str()), 0); })},
    {"linkat", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::linkat(folder, "full", folder, "new", 0), 0);
     }},
    {"create_hard_link", 1, plain([](Bench& b) { fs::create_hard_link(b.folder / "full", b.folder / "new"); })},
    {"symlink", 1, plain([](Bench& b) { EXPECT_EQ(::symlink("full", b.path("new").c_str()), 0); })},
    {"symlinkat", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::symlinkat("full", folder, "new"), 0);
     }},
    {"create_symlink", 1, plain([](Bench& b) { fs::create_symlink("full", b.folder / "new"); })},
    // Writing.
    {"write", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::write(fd, "bytes", 5), 5);
     }},
    {"write_of_nothing", 1,
     [](Bench& b, const auto& ready) {
       // What the descriptor refers to decides whether a write counts, not how many bytes it
       // carries, so writing 0 bytes to a regular file is still 1.
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::write(fd, "", 0), 0);
     }},
    {"pwrite", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       // Offset 2 in a file of 5 bytes: the write runs past the old end and the file grows to 7,
       // yet it is a single counted call.
       EXPECT_EQ(::pwrite(fd, "bytes", 5, 2), 5);
     }},
    {"pwrite64", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::pwrite64(fd, "bytes", 5, 2), 5);
     }},
    {"writev", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::writev(fd, PIECES, 2), 5);
     }},
    {"pwritev", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::pwritev(fd, PIECES, 2, 1), 5);
     }},
    {"write_to_a_pipe", 0,
     [](Bench&, const auto& ready) {
       // A pipe is not a regular file, so neither write counts. Both ends stay open for the whole
       // case: the 10 bytes wait in the pipe's buffer, and with the reading end closed the write
       // would raise SIGPIPE instead.
       const Pipe pipe;
       ready();
       EXPECT_EQ(::write(pipe.ends[1], "bytes", 5), 5);
       EXPECT_EQ(::writev(pipe.ends[1], PIECES, 2), 5);
     }},
    {"write_to_a_socket", 0,
     [](Bench&, const auto& ready) {
       int ends[2];
       // A failed assertion returns from this lambda before ready() is called, and EachCall then
       // reports that counting never started instead of comparing a stale number.
       ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
       ready();
       EXPECT_EQ(::write(ends[0], "bytes", 5), 5);
       ::close(ends[0]);
       ::close(ends[1]);
     }},
    {"write_to_a_device", 0,
     [](Bench&, const auto& ready) {
       // Opened directly and closed below by the case itself. The device accepts both kinds of
       // write, and neither counts, since a character device is not a regular file.
       const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
       ready();
       EXPECT_EQ(::write(fd, "bytes", 5), 5);
       EXPECT_EQ(::pwrite(fd, "bytes", 5, 0), 5);
       ::close(fd);
     }},
    {"write_to_a_closed_descriptor", 0,
     [](Bench&, const auto& ready) {
       const Pipe pipe;
       // Duplicating and closing at once yields a descriptor number known to be unused. The kind
       // of file behind it cannot be found, so the write is not counted, and the caller must still
       // get the system's own failure, EBADF.
       const int closed = ::dup(pipe.ends[0]);
       ::close(closed);
       ready();
       EXPECT_LT(::write(closed, "bytes", 5), 0);
       EXPECT_EQ(errno, EBADF);
     }},
    {"copy_file_range", 1,
     [](Bench& b, const auto& ready) {
       // With null offsets the copy uses and moves the positions of both descriptors, so it takes
       // the 5 bytes of "full" from the start. One call that both reads and writes counts once.
       const int from = b.open("full", O_RDONLY);
       const int to = b.open("empty", O_WRONLY);
       ready();
       EXPECT_EQ(::copy_file_range(from, nullptr, to, nullptr, 5, 0), 5);
     }},
    {"sendfile", 1,
     [](Bench& b, const auto& ready) {
       // sendfile takes the destination first and the source second, the reverse of
       // copy_file_range above.
       const int from = b.open("full", O_RDONLY);
       const int to = b.open("empty", O_WRONLY);
       ready();
       EXPECT_EQ(::sendfile(to, from, nullptr, 5), 5);
     }},
    {"sendfile_to_a_pipe", 0,
     [](Bench& b, const auto& ready) {
       // The same source as in the case before, but the bytes go to a pipe, and the count falls to
       // 0: it is the destination that has to be a regular file.
       const int from = b.open("full", O_RDONLY);
       const Pipe pipe;
       ready();
       EXPECT_EQ(::sendfile(pipe.ends[1], from, nullptr, 5), 5);
     }},
    {"ftruncate", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::ftruncate(fd, 1), 0);
     }},
    {"ftruncate64", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::ftruncate64(fd, 1), 0);
     }},
    {"truncate", 1, plain([](Bench& b) { EXPECT_EQ(::truncate(b.path("full").c_str(), 1), 0); })},
    {"resize_file", 1, plain([](Bench& b) { fs::resize_file(b.folder / "full", 1); })},
    {"fallocate", 1,
     [](Bench& b, const auto& ready) {
       // Mode 0 reserves the range and extends the file, so "full" goes from 5 to 4096 bytes: a
       // change to the file without a single byte written by the caller.
       const int fd = b.open("full", O_WRONLY);
       ready();
       EXPECT_EQ(::fallocate(fd, 0, 0, 4096), 0);
     }},
    // Syncing.
    {"fsync", 1,
     [](Bench& b, const auto& ready) {
       // A descriptor opened only for reading can be synced too, and it counts just the same, so
       // the count cannot depend on how the file was opened.
       const int fd = b.open("full", O_RDONLY);
       ready();
       EXPECT_EQ(::fsync(fd), 0);
     }},
    {"fsync_of_a_folder", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::fsync(folder), 0);
     }},
    {"fdatasync", 1,
     [](Bench& b, const auto& ready) {
       const int fd = b.open("full", O_RDONLY);
       ready();
       EXPECT_EQ(::fdatasync(fd), 0);
     }},
    {"syncfs", 1,
     [](Bench& b, const auto& ready) {
       // syncfs takes a descriptor of anything on the file system to be synced; the bench's folder
       // serves as well as a file would.
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::syncfs(folder), 0);
     }},
    {"sync", 1, plain([](Bench&) { ::sync(); })},
    // Renaming.
    {"rename", 1, plain([](Bench& b) { EXPECT_EQ(::rename(b.path("full").c_str(), b.path("new").c_str()), 0); })},
    {"renameat", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       // The target exists, and the rename replaces it in one call. The renameat2 case below
       // forbids replacing and therefore has to use a name that is free.
       EXPECT_EQ(::renameat(folder, "full", folder, "empty"), 0);
     }},
    {"renameat2", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::renameat2(folder, "full", folder, "new", RENAME_NOREPLACE), 0);
     }},
    {"filesystem_rename", 1, plain([](Bench& b) { fs::rename(b.folder / "full", b.folder / "new"); })},
    // Removing.
    {"unlink", 1, plain([](Bench& b) { EXPECT_EQ(::unlink(b.path("full").c_str()), 0); })},
    {"unlinkat", 1,
     [](Bench& b, const auto& ready) {
       const int folder = b.folder_fd();
       ready();
       EXPECT_EQ(::unlinkat(folder, "full", 0), 0);
     }},
    {"unlinkat_of_a_folder", 1,
     [](Bench& b, const auto& ready) {
       // A folder must be empty to be removed, so "inner" goes first. That unlink comes before
       // ready() because it would be counted as well and turn the expected 1 into 2.
       const int folder = b.folder_fd();
       ::unlink(b.path("sub/inner").c_str());
       ready();
       EXPECT_EQ(::unlinkat(folder, "sub", AT_REMOVEDIR), 0);
     }},
    {"rmdir", 1,
     [](Bench& b, const auto& ready) {
       ::unlink(b.path("sub/inner").c_str());
       // Counting starts only now, after the unlink that empties "sub", which leaves the rmdir as
       // the one counted call.
       ready();
       EXPECT_EQ(::rmdir(b.path("sub").c_str()), 0);
     }},
    {"remove", 1, plain([](Bench& b) { EXPECT_EQ(std::remove(b.path("full").c_str()), 0); })},
    {"filesystem_remove", 1, plain([](Bench& b) { EXPECT_TRUE(fs::remove(b.folder / "full")); })},
    {"remove_all_one_call_an_entry", 2, plain([](Bench& b) { EXPECT_EQ(fs::remove_all(b.folder / "sub"), 2u); })},
    // Looking, reading, locking and closing.
    {"read_and_pread", 0,
     [](Bench& b, const auto& ready) {
       // The read takes all 5 bytes and moves the position to the end; the pread still gets 4,
       // since it starts at its own offset 1 whatever the position is.
       const int fd = b.open("full", O_RDONLY);
       ready();
       char bytes[8];
       EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
       EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 1), 4);
     }},
    {"stat_access_and_exists", 0,
     plain([](Bench& b) {
       // The lines below look at the file through the C library and then through std::filesystem.
       // Under the default counting none of these looks may show up.
       struct stat about;
       EXPECT_EQ(::stat(b.path("full").c_str(), &about), 0);
       EXPECT_EQ(::lstat(b.path("full").c_str(), &about), 0);
       EXPECT_EQ(::access(b.path("full").c_str(), R_OK), 0);
       EXPECT_TRUE(fs::exists(b.folder / "full"));
       EXPECT_EQ(fs::file_size(b.folder / "full"), 5u);
     })},
    {"locks", 0,
     [](Bench& b, const auto& ready) {
       // Opened for reading and writing because an exclusive fcntl lock needs a writable
       // descriptor. The lock struct starts zeroed, so its start and length of 0 cover the whole
       // file.
       const int fd = b.open("full", O_RDWR);
       ready();
       EXPECT_EQ(::flock(fd, LOCK_EX), 0);
       EXPECT_EQ(::flock(fd, LOCK_UN), 0);
       struct flock lock {};
       lock.l_type = F_WRLCK;
       lock.l_whence = SEEK_SET;
       EXPECT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
     }},
    {"close", 0,
     [](Bench& b, const auto& ready) {
       // Opened directly, not through the bench, since closing it is the call under test and the
       // bench would otherwise close the same number again.
       const int fd = ::open(b.path("full").c_str(), O_WRONLY | O_CLOEXEC);
       ready();
       EXPECT_EQ(::close(fd), 0);
     }},
    {"listing_a_folder", 0,
     plain([](Bench& b) {
       // Four entries are expected: "full", "empty", "sub" and "sub/inner". Walking them opens
       // folders, reads entries and may look at each file, and none of that changes a file.
       int entries = 0;
       for (const auto& entry : fs::recursive_directory_iterator(b.folder)) entries += entry.exists() ? 1 : 0;
       EXPECT_EQ(entries, 4);
     })},
};

// Parameters print by their names.
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own; it only gives the rows of the table a type to be instantiated with.
class EachCall : public ::testing::TestWithParam<CountCase> {};

// Builds the bench first, then lets the case decide when counting starts by calling the function
// it is handed. The expected number therefore covers what follows the setup and leaves out the
// bench's own files and folders.
TEST_P(EachCall, CountsAsTheHeaderSays) {
  const CountCase& c = GetParam();
  Bench bench(std::string("file-calls-") + c.name);
  // Empty until the case calls ready(). It is declared after the bench, so counting stops before
  // the bench closes its descriptors, even when an assertion leaves the test early.
  std::optional<Counting> counting;
  c.run(bench, [&] { counting.emplace(0, nullptr); });
  // Without this check, a case that forgot to call ready() would be judged by whatever number an
  // earlier test left behind.
  ASSERT_TRUE(counting.has_value()) << "the case never started counting";
  EXPECT_EQ(fc::counted(), c.counted);
}

INSTANTIATE_TEST_SUITE_P(FileCalls, EachCall, ::testing::ValuesIn(COUNT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls that end as they would without the counting: results and errors.
TEST(FileCalls, CallsKeepTheirResultsAndErrors) {
  // Refused calls come first, then calls that succeed, all with counting on and no action. Each
  // must return and set errno just as the system would.
  Bench bench("file-calls-results");
  const int fd = bench.open("full", O_RDWR);
  const Counting counting(0, nullptr);
  errno = 0;
  EXPECT_EQ(::mkdir(bench.path("sub").c_str(), 0700), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::open(bench.path("full").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(::rename(bench.path("missing").c_str(), bench.path("new").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::unlink(bench.path("sub").c_str()), -1);
  // Linux answers EISDIR when asked to unlink a folder, so this pins the system's own error and
  // not a general failure value.
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(::pwrite(fd, "XY", 2, 1), 2);
  char bytes[8] = {};
  EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 0), 5);
  // Two bytes written at offset 1 turn "bytes" into "bXYes". The buffer was zeroed and has room
  // for 8, so the text ends after the 5 bytes read.
  EXPECT_EQ(std::string(bytes), "bXYes");
  // A file made with a mode gets that mode (the variadic argument reached the system).
  const mode_t mask = ::umask(0);
  ::close(::open(bench.path("new").c_str(), O_WRONLY | O_CREAT, 0640));
  ::umask(mask);
  // The mask was set to 0 around the call so that no bit of 0640 is taken away; under a mask of
  // 077, for instance, the file would end up as 0600 and the comparison would fail for the wrong
  // reason.
  EXPECT_EQ(fs::status(bench.folder / "new").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The six are mkdir, the exclusive open, rename, unlink, pwrite and the open that creates "new".
  // The first four failed and count all the same; pread, close and the look at the permissions do
  // not.
  EXPECT_EQ(fc::counted(), 6);
}

// What the action is handed before the first call, each call's paths made
// absolute from the working folder or from the folder's descriptor.
struct DescriptionCase {
  // Names the row's test and its scratch folder, so it follows the same rule of letters, digits
  // and underscores.
  const char* name;
  const char* description;  // "@" stands for the bench's folder
  std::function<void(Bench& bench, int folder)> call;
};

// A call with one path is written as its name and the path, a call with two as "from -> to".
// symlinkat differs: the link comes first and its target is left just as it was given, not made
// absolute. The name is that of the C function reached, so removing through std::filesystem shows
// up as "remove".
const DescriptionCase DESCRIPTION_CASES[] = {
    {"open", "open @/new", [](Bench& b, int) { ::close(::open(b.path("new").c_str(), O_WRONLY | O_CREAT, 0600)); }},
    {"openat", "openat @/new", [](Bench&, int f) { ::close(::openat(f, "new", O_WRONLY | O_CREAT, 0600)); }},
    {"mkdir_relative_to_the_working_folder", "mkdir @/made", [](Bench&, int) { ::mkdir("made", 0700); }},
    {"mkdirat", "mkdirat @/sub/made", [](Bench&, int f) { ::mkdirat(f, "sub/made", 0700); }},
    {"write", "write @/full",
     [](Bench& b, int) {
       // Opening for writing without creating is not counted here, so the write is the first
       // counted call and the one the action gets to see.
       const int fd = ::open(b.path("full").c_str(), O_WRONLY | O_CLOEXEC);
       ::write(fd, "x", 1);
       ::close(fd);
     }},
    {"copy_file_range", "copy_file_range @/full -> @/empty",
     [](Bench& b, int) {
       // Neither of the two opens counts, which leaves the copy as the first counted call.
       const int from = ::open(b.path("full").c_str(), O_RDONLY | O_CLOEXEC);
       const int to = ::open(b.path("empty").c_str(), O_WRONLY | O_CLOEXEC);
       ::copy_file_range(from, nullptr, to, nullptr, 5, 0);
       ::close(from);
       ::close(to);
     }},
    {"fsync_of_the_folder", "fsync @", [](Bench&, int f) { ::fsync(f); }},
    {"sync", "sync", [](Bench&, int) { ::sync(); }},
    {"renameat", "renameat @/full -> @/sub/moved", [](Bench&, int f) { ::renameat(f, "full", f, "sub/moved"); }},
    {"rename", "rename @/full -> @/new",
     [](Bench& b, int) { ::rename(b.path("full").c_str(), b.path("new").c_str()); }},
    {"linkat", "linkat @/full -> @/new", [](Bench&, int f) { ::linkat(f, "full", f, "new", 0); }},
    {"symlinkat_names_the_link_then_its_target", "symlinkat @/new -> ../elsewhere",
     [](Bench&, int f) { ::symlinkat("../elsewhere", f, "new"); }},
    {"unlinkat", "unlinkat @/sub/inner", [](Bench&, int f) { ::unlinkat(f, "sub/inner", 0); }},
    {"filesystem_remove", "remove @/full", [](Bench& b, int) { fs::remove(b.folder / "full"); }},
};

// The working folder, changed for a test and put back.
class InFolder {
 public:
  // The old folder is saved in the initializer, before the body changes it. The working folder is
  // shared by the whole process, so nothing else may rely on relative paths while one of these
  // objects lives.
  explicit InFolder(const fs::path& folder) : was_(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(was_); }

 private:
  fs::path was_;
};

void PrintTo(const DescriptionCase& c, std::ostream* out) { *out << c.name; }

// One test for each description; the body below does all the work.
class EachDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(EachDescription, NamesTheCallAndItsAbsolutePaths) {
  const DescriptionCase& c = GetParam();
  Bench bench(std::string("file-calls-description-") + c.name);
  const int folder = bench.folder_fd();
  // Needed by the case that makes "made" by a bare name, whose description has to come out as a
  // path in the bench. It is declared after the bench, so the process has left the folder by the
  // time the bench is gone.
  const InFolder in(bench.folder);
  std::vector<std::string> seen;
  {
    // The action runs before the first counted call only, so a case may go on to make others
    // without adding to `seen`. The view is copied into a string because it owns no text of its
    // own.
    const Counting counting(1, [&](std::string_view call) { seen.emplace_back(call); });
    c.call(bench, folder);
  }
  std::string expected = c.description;
  // A description may hold two marks, as "rename @/full -> @/new" does, so the replacement repeats
  // until none is left.
  for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at))
    expected.replace(at, 1, bench.folder.string());
  EXPECT_EQ(seen, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(FileCalls, EachDescription, ::testing::ValuesIn(DESCRIPTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Four calls that make folders a to d, reads between them. What the action
// saw: the description, the count, and which folders were made by then.
struct Sighting {
  // The text the action was handed, with "@" for the bench's folder in the expected values and the
  // real path in what was seen.
  std::string call;
  long counted;
  // The one-letter names of the folders that exist, joined in order: "ab" means that a and b were
  // there and c and d were not.
  std::string made;
};

// Makes four folders with the action set for call number `at` and returns what the action saw,
// nothing if it never ran. The bench must not yet hold a, b, c or d, since each mkdir is expected
// to succeed.
std::vector<Sighting> break_in_at(long at, Bench& bench) {
  std::vector<Sighting> seen;
  const auto made = [&] {
    std::string names;
    for (const char* name : {"a", "b", "c", "d"})
      if (fs::exists(bench.folder / name)) names += name;
    return names;
  };
  const Counting counting(at, [&](std::string_view call) {
    // The count read inside the action already includes the call about to be made, while the
    // folders on disk do not: for call 2 it records a count of 2 and only "a" made.
    seen.push_back({std::string(call), fc::counted(), made()});
  });
  for (const char* name : {"a", "b", "c", "d"}) {
    EXPECT_EQ(::mkdir((bench.folder / name).c_str(), 0700), 0);
    // A look between the counted calls. If it counted, the numbers at which the action runs would
    // shift and the total below would be 8, not 4.
    EXPECT_TRUE(fs::exists(bench.folder / "full"));
  }
  EXPECT_EQ(fc::counted(), 4);
  EXPECT_EQ(made(), "abcd");  // every call went ahead after the action
  return seen;
}

TEST(FileCalls, TheActionRunsOnceJustBeforeTheChosenCall) {
  struct Case {
    long at;
    std::optional<Sighting> seen;
  };
  // Numbers 1, 2 and 4 fall on calls that are made. 5 lies beyond the last of them, and 0 and -3
  // match no call, so for these the action must stay silent while the four calls are still
  // counted.
  const Case cases[] = {
      {1, Sighting{"mkdir @/a", 1, ""}},
      {2, Sighting{"mkdir @/b", 2, "a"}},
      {4, Sighting{"mkdir @/d", 4, "abc"}},
      {5, std::nullopt},
      {0, std::nullopt},
      {-3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at));
    Bench bench("file-calls-at");
    // break_in_at checks the total and the four folders itself; what is left here is whether, when
    // and with what description the action ran.
    const std::vector<Sighting> seen = break_in_at(c.at, bench);
    if (!c.seen) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    // An assertion, not an expectation, because the lines below read the first element.
    ASSERT_EQ(seen.size(), 1u);
    std::string call = c.seen->call;
    call.replace(call.find('@'), 1, bench.folder.string());
    EXPECT_EQ(seen[0].call, call);
    EXPECT_EQ(seen[0].counted, c.seen->counted);
    EXPECT_EQ(seen[0].made, c.seen->made);
  }
}

// A call the action makes fail fails as the system would have refused it:
// its failure value and the error, nothing done; the call after it is made.
struct FailCase {
  // One row of the table run by EachFailure. Only calls that change files are counted for these
  // rows, so `refused` may open descriptors on its way to the call it is about without using up
  // the refusal.
  const char* name;
  // The errno the action asks for. It need not be one that the call would really meet here; the
  // files are left in a state in which the call would succeed.
  int error;
  // Makes the call (the one counted first) and says whether it failed with
  // the error and left the bench as it was; then makes it again, which must
  // go ahead.
  std::function<bool(Bench& bench, int error)> refused;
  std::function<bool(Bench& bench)> again;
};

// The arguments are evaluated before the body, so errno is read straight after the call that set
// it. Callers put this test first and look at files only afterwards, since those looks could
// change errno. `long` holds the results of calls returning int and of those returning ssize_t.
bool failed_with(long result, int error) { return result == -1 && errno == error; }

// Besides the error, most rows check that the file or folder is as it was. A descriptor opened in
// `refused` stays with the bench, and `again` picks it up as fds.back(), so the retry is made on
// the same descriptor as the refusal.
const FailCase FAIL_CASES[] = {
    {"open_creating", EACCES,
     [](Bench& b, int e) {
       return failed_with(::open(b.path("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), e) &&
              !fs::exists(b.folder / "new");
     },
     [](Bench& b) {
       const int fd = ::open(b.path("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
       ::close(fd);
       return fd >= 0;
     }},
    {"write", ENOSPC,
     [](Bench& b, int e) {
       const int fd = b.open("empty", O_WRONLY);
       // The size has to be 0 still: a write that reached the file before its failure was reported
       // would leave 1 byte.
       return failed_with(::write(fd, "x", 1), e) && fs::file_size(b.folder / "empty") == 0;
     },
     [](Bench& b) { return ::write(b.fds.back(), "x", 1) == 1; }},
    {"fsync", EIO, [](Bench& b, int e) { return failed_with(::fsync(b.open("full", O_RDONLY)), e); },
     [](Bench& b) { return ::fsync(b.fds.back()) == 0; }},
    {"syncfs", EIO, [](Bench& b, int e) { return failed_with(::syncfs(b.open("full", O_RDONLY)), e); },
     [](Bench& b) { return ::syncfs(b.fds.back()) == 0; }},
    {"renameat", EACCES,
     [](Bench& b, int e) {
       const int folder = b.folder_fd();
       // Both names are checked, which tells a rename that never happened from one that was made
       // and then reported as failed.
       return failed_with(::renameat(folder, "full", folder, "moved"), e) && fs::exists(b.folder / "full") &&
              !fs::exists(b.folder / "moved");
     },
     [](Bench& b) { return ::renameat(b.fds.back(), "full", b.fds.back(), "moved") == 0; }},
    {"unlinkat", EIO,
     [](Bench& b, int e) {
       return failed_with(::unlinkat(b.folder_fd(), "full", 0), e) && fs::exists(b.folder / "full");
     },
     [](Bench& b) { return ::unlinkat(b.fds.back(), "full", 0) == 0; }},
    {"mkdirat", ENOSPC,
     [](Bench& b, int e) {
       return failed_with(::mkdirat(b.folder_fd(), "made", 0700), e) && !fs::exists(b.folder / "made");
     },
     [](Bench& b) { return ::mkdirat(b.fds.back(), "made", 0700) == 0; }},
    {"rmdir", EACCES,
     [](Bench& b, int e) {
       // The folder comes from EachFailure, which makes it before counting starts; were it made
       // here, its mkdir would be the first counted call and get the refusal.
       return failed_with(::rmdir(b.path("empty-folder").c_str()), e) && fs::exists(b.folder / "empty-folder");
     },
     [](Bench& b) { return ::rmdir(b.path("empty-folder").c_str()) == 0; }},
    {"std_filesystem_remove", EACCES,
     [](Bench& b, int e) {
       std::error_code error;
       // Returning false alone would also mean that there was nothing to remove, so the error code
       // is compared too and the file must still be there.
       return !fs::remove(b.folder / "full", error) && error.value() == e && fs::exists(b.folder / "full");
     },
     [](Bench& b) { return fs::remove(b.folder / "full"); }},
    {"fopen_writing", ENOSPC,
     [](Bench& b, int e) {
       // fopen reports failure by null and not by -1, so failed_with does not fit. errno is
       // cleared first so that an old value equal to the wanted one cannot pass.
       errno = 0;
       // The size must still be 5: mode "w" cuts a file to nothing as it opens it, so any other
       // size would show that the open had been made.
       return ::fopen(b.path("full").c_str(), "w") == nullptr && errno == e && fs::file_size(b.folder / "full") == 5;
     },
     [](Bench& b) {
       FILE* file = ::fopen(b.path("full").c_str(), "w");
       if (file != nullptr) ::fclose(file);
       return file != nullptr;
     }},
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

class EachFailure : public ::testing::TestWithParam<FailCase> {};

// The action refuses call 1 only. The case then makes the same call again with counting still on,
// and that one has to reach the system.
TEST_P(EachFailure, TheCallFailsWithTheErrorAndTheNextGoesAhead) {
  const FailCase& c = GetParam();
  Bench bench(std::string("file-calls-fail-") + c.name);
  fs::create_directory(bench.folder / "empty-folder");
  std::string seen;
  {
    const Counting counting(1, [&](std::string_view call) {
      seen = call;
      // Called from inside the action, it applies to the call the action was run for: that call is
      // not made and returns its own failure value with this error.
      fc::fail_this_call(c.error);
    });
    EXPECT_TRUE(c.refused(bench, c.error)) << "the call wasn't refused as asked: " << std::strerror(errno);
    EXPECT_TRUE(c.again(bench)) << "the call after it: " << std::strerror(errno);
    // The refused call is counted like one that was made, so the two attempts come to 2.
    EXPECT_EQ(fc::counted(), 2);
  }
  EXPECT_FALSE(seen.empty());
}

INSTANTIATE_TEST_SUITE_P(FileCalls, EachFailure, ::testing::ValuesIn(FAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Two rounds over the same three folders: the first sees every call, the second only one. Together
// they show that running before each call does not outlast a new start.
TEST(FileCalls, StartingEveryRunsTheActionBeforeEachCall) {
  Bench bench("file-calls-every");
  std::vector<std::string> seen;
  {
    // Counting wraps only the start that picks one call, so here starting and stopping are written
    // out.
    fc::start_every([&](std::string_view call) { seen.emplace_back(call); });
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(::mkdir(bench.path(name).c_str(), 0700), 0);
    fc::stop();
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], "mkdir " + bench.path("c"));
  // Starting again as usual runs it before the chosen call only.
  std::vector<std::string> once;
  {
    // Of the three rmdir calls, the second is the one on "b", and the action must see that one
    // alone, although it ran before every call a moment ago.
    const Counting counting(2, [&](std::string_view call) { once.emplace_back(call); });
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(::rmdir(bench.path(name).c_str()), 0);
  }
  EXPECT_EQ(once, std::vector<std::string>{"rmdir " + bench.path("b")});
}

// The action runs before the second mkdir and itself opens, writes, syncs, renames and makes two
// folders. If any of these counted, the total would go past 3.
TEST(FileCalls, TheActionsOwnCallsAreNotCounted) {
  Bench bench("file-calls-own");
  {
    const Counting counting(2, [&](std::string_view) {
      const int fd = ::open(bench.path("own.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      EXPECT_EQ(::write(fd, "bytes", 5), 5);
      EXPECT_EQ(::fsync(fd), 0);
      ::close(fd);
      EXPECT_EQ(::rename(bench.path("own.tmp").c_str(), bench.path("own").c_str()), 0);
      fs::create_directories(bench.folder / "x" / "y");
    });
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(::mkdir(bench.path(name).c_str(), 0700), 0);
    EXPECT_EQ(fc::counted(), 3);
  }
  // Shows that the action's calls did reach the disk and were left uncounted, rather than being
  // skipped.
  EXPECT_EQ(fs::file_size(bench.folder / "own"), 5u);
  EXPECT_TRUE(fs::is_directory(bench.folder / "x" / "y"));
}

// The action is set for call 2, but only one call is made before counting stops. The mkdir that
// follows would have been the second, so it proves both that it is not counted and that the action
// no longer runs.
TEST(FileCalls, StoppingEndsCountingAndStartingAgainCountsFromNone) {
  Bench bench("file-calls-stop");
  int actions = 0;
  fc::start(2, [&](std::string_view) { ++actions; });
  EXPECT_EQ(::mkdir(bench.path("a").c_str(), 0700), 0);
  fc::stop();
  EXPECT_EQ(::mkdir(bench.path("b").c_str(), 0700), 0);
  EXPECT_EQ(::rmdir(bench.path("b").c_str()), 0);
  // The count stays readable after stopping and holds what it reached, 1.
  EXPECT_EQ(fc::counted(), 1);
  EXPECT_EQ(actions, 0);
  {
    const Counting counting(1, [&](std::string_view) { ++actions; });
    // A new start resets the number to 0; had it gone on from 1, the rmdir below would be call 2
    // and the action set for call 1 would not run.
    EXPECT_EQ(fc::counted(), 0);
    EXPECT_EQ(::rmdir(bench.path("a").c_str()), 0);
    EXPECT_EQ(fc::counted(), 1);
  }
  EXPECT_EQ(actions, 1);
}

// Four threads make 250 rounds of two counted calls, 2000 in all, and the action is set for number
// 1000, in the middle of the run. A lost update would show in the total, and a race on the chosen
// number as an action that runs twice or not at all.
TEST(FileCalls, ThreadsCountTogetherAndTheActionRunsOnce) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 250;  // each a write and an fdatasync
  Bench bench("file-calls-threads");
  std::atomic<int> actions{0};
  // A plain string is enough: one thread writes it, since the action runs once, and it is read
  // only after all the threads have been joined.
  std::string call;
  std::vector<int> fds;
  // Each thread gets a descriptor of its own, and two threads share each file. Appending puts
  // every byte at the end, so the threads do not write over one another.
  for (int t = 0; t < THREADS; ++t) fds.push_back(bench.open(t % 2 == 0 ? "full" : "empty", O_WRONLY | O_APPEND));
  {
    const Counting counting(THREADS * ROUNDS, [&](std::string_view seen) {
      call = seen;
      ++actions;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
      threads.emplace_back([fd = fds[static_cast<std::size_t>(t)]] {
        for (int round = 0; round < ROUNDS; ++round) {
          EXPECT_EQ(::write(fd, "x", 1), 1);
          EXPECT_EQ(::fdatasync(fd), 0);
        }
      });
    // Joined inside the block, while counting is still on, so that the total is read after the
    // last call and no thread is left running when counting stops.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(fc::counted(), 2 * THREADS * ROUNDS);
  }
  EXPECT_EQ(actions.load(), 1);
  // Which of the two kinds lands on number 1000 depends on how the threads interleave, so either
  // is accepted.
  EXPECT_TRUE(call.starts_with("write ") || call.starts_with("fdatasync ")) << call;
}

// The calls that look: each counted only when the looks are (Calls::all),
// and then described by its name and its paths made absolute; a call that
// changes files counts once either way, and the library's own looks (the
// kind of a written file, a call's description) are never counted.
struct LookCase {
  // One row of the table run by EachLook, which runs each case twice, in two separate benches:
  // once counting the calls that change files and once counting them all.
  const char* name;
  long changing;                   // counted when counting only the calls that change files
  // In the order in which the calls are made; the length of this list is also the total expected
  // when every call is counted.
  std::vector<std::string> calls;  // what counting every call sees ("@" stands for the bench's folder)
  std::function<void(Bench& bench, const std::function<void()>& ready)> run;
};

// A case whose setup is a descriptor of `name` opened with `flags`, handed to
// the call.
template <typename Call>
std::function<void(Bench&, const std::function<void()>&)> on(const char* name, int flags, Call call) {
  // Captured by copy, since the function returned is kept in the table and outlives the parameters
  // of this one. The bench closes the descriptor, so `call` must neither close it nor give it
  // away.
  return [=](Bench& bench, const std::function<void()>& ready) {
    const int fd = bench.open(name, flags);
    ready();
    call(bench, fd);
  };
}

// A case whose setup is a listing of `name`, read by the call.
template <typename Call>
std::function<void(Bench&, const std::function<void()>&)> listing(const char* name, Call call) {
  // Opening the folder happens before ready(), so only what `call` does with the listing is seen.
  // The bench closes it.
  return [=](Bench& bench, const std::function<void()>& ready) {
    DIR* const listed = bench.list(name);
    ready();
    call(listed);
  };
}

// A case whose setup is a link "link" to "full".
template <typename Call>
std::function<void(Bench&, const std::function<void()>&)> with_link(Call call) {
  // The link is made before counting starts, as making it would count as a change. Its target is
  // the bare name "full", 4 bytes, which is the length the readlink cases expect. `call` also gets
  // the bench's folder as a descriptor.
  return [=](Bench& bench, const std::function<void()>& ready) {
    EXPECT_EQ(::symlink("full", bench.path("link").c_str()), 0);
    const int folder = bench.folder_fd();
    ready();
    call(bench, folder);
  };
}

// A shared target for reads whose bytes do not matter, only their number. It is larger than the 5
// bytes of "full", so one read can take the whole file.
char g_bytes[8];
// The same 8 bytes split into 2 and 6: a scattered read of the whole file puts 2 bytes in the
// first piece and 3 in the second and returns 5.
iovec g_into[] = {{g_bytes, 2}, {g_bytes + 2, 6}};

// The name in each description is that of the function really called, so variants such as stat and
// stat64 are told apart. Paths are written out in their plain form: opening "." on a descriptor of
// "sub" is "@/sub", with no dot after it. A call that fails because the file is missing is listed
// like any other.
const LookCase LOOK_CASES[] = {
    // Opening without creating.
    {"open_to_read", 0, {"open @/full"}, plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_RDONLY)); })},
    {"open_to_append_without_creating", 0, {"open @/full"},
     plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_WRONLY | O_APPEND)); })},
    {"open_a_folder", 0, {"open @/sub"},
     plain([](Bench& b) { ::close(::open(b.path("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); })},
    {"open_a_place_only", 0, {"open @/full"},
     plain([](Bench& b) { ::close(::open(b.path("full").c_str(), O_PATH | O_CLOEXEC)); })},
    {"open_of_a_missing_file_fails_but_counts", 0, {"open @/missing"},
     plain([](Bench& b) { EXPECT_LT(::open(b.path("missing").c_str(), O_RDONLY), 0); })},
    {"open64_to_read", 0, {"open64 @/full"},
     plain([](Bench& b) { ::close(::open64(b.path("full").c_str(), O_RDONLY)); })},
    {"openat_a_folder_without_following_a_link", 0, {"openat @/sub"},
     on(".", O_RDONLY | O_DIRECTORY,
        [](Bench&, int f) { ::close(::openat(f, "sub", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); })},
    {"openat_of_the_folder_itself", 0, {"openat @/sub"},
     on("sub", O_RDONLY | O_DIRECTORY,
        [](Bench&, int f) { ::close(::openat(f, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); })},
    {"openat64_to_read", 0, {"openat64 @/sub/inner"},
     on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) { ::close(::openat64(f, "sub/inner", O_RDONLY)); })},
    {"__open_2_to_read", 0, {"__open_2 @/full"},
     plain([](Bench& b) { ::close(::__open_2(b.path("full").c_str(), O_RDONLY)); })},
    {"__open64_2_to_read", 0, {"__open64_2 @/full"},
     plain([](Bench& b) { ::close(::__open64_2(b.path("full").c_str(), O_RDONLY)); })},
    {"__openat_2_to_read", 0, {"__openat_2 @/full"},
     on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) { ::close(::__openat_2(f, "full", O_RDONLY)); })},
    {"__openat64_2_to_read", 0, {"__openat64_2 @/full"},
     on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) { ::close(::__openat64_2(f, "full", O_RDONLY)); })},
    {"open_creating_counts_once", 1, {"open @/new"},
     plain([](Bench& b) { ::close(::open(b.path("new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); })},
    {"fopen_to_read", 0, {"fopen @/full"}, plain([](Bench& b) { std::fclose(std::fopen(b.path("full").c_str(), "r")); })},
    {"fopen_to_update", 0, {"fopen @/full"},
     plain([](Bench& b) { std::fclose(std::fopen(b.path("full").c_str(), "r+")); })},
    {"fopen64_to_read", 0, {"fopen64 @/full"},
     plain([](Bench& b) { std::fclose(::fopen64(b.path("full").c_str(), "r")); })},
    {"fopen_to_write_counts_once", 1, {"fopen @/new"},
     plain([](Bench& b) { std::fclose(std::fopen(b.path("new").c_str(), "w")); })},
    // Looking at a file.
    {"stat", 0, {"stat @/full"},
     plain([](Bench& b) {
       struct stat about;
       EXPECT_EQ(::stat(b.path("full").c_str(), &about), 0);
     })},
    {"stat_relative_to_the_working_folder", 0, {"stat @/sub/inner"},
     [](Bench& b, const auto& ready) {
       // The change of folder comes before ready() and is put back when the lambda ends, so that a
       // relative path is resolved in the bench while the call is described.
       const InFolder in(b.folder);
       ready();
       struct stat about;
       EXPECT_EQ(::stat("sub/inner", &about), 0);
     }},
    {"stat_of_a_missing_file_fails_but_counts", 0, {"stat @/missing"},
     plain([](Bench& b) {
       struct stat about;
       EXPECT_NE(::stat(b.path("missing").c_str(), &about), 0);
     })},
    {"stat64", 0, {"stat64 @/full"},
     plain([](Bench& b) {
       struct stat64 about;
       EXPECT_EQ(::stat64(b.path("full").c_str(), &about), 0);
     })},
    {"lstat", 0, {"lstat @/full"},
     plain([](Bench& b) {
       struct stat about;
       EXPECT_EQ(::lstat(b.path("full").c_str(), &about), 0);
     })},
    {"lstat64", 0, {"lstat64 @/full"},
     plain([](Bench& b) {
       struct stat64 about;
       EXPECT_EQ(::lstat64(b.path("full").c_str(), &about), 0);
     })},
    {"fstat", 0, {"fstat @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       struct stat about;
       EXPECT_EQ(::fstat(fd, &about), 0);
     })},
    {"fstat64", 0, {"fstat64 @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       struct stat64 about;
       EXPECT_EQ(::fstat64(fd, &about), 0);
     })},
    {"fstatat", 0, {"fstatat @/sub/inner"}, on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) {
       struct stat about;
       EXPECT_EQ(::fstatat(f, "sub/inner", &about, AT_SYMLINK_NOFOLLOW), 0);
     })},
    {"fstatat_of_the_descriptor_itself", 0, {"fstatat @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       struct stat about;
       // An empty path together with this flag means the descriptor itself, so the description has
       // to be the path of the open file with nothing added to it.
       EXPECT_EQ(::fstatat(fd, "", &about, AT_EMPTY_PATH), 0);
     })},
    {"fstatat64", 0, {"fstatat64 @/full"}, on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) {
       struct stat64 about;
       EXPECT_EQ(::fstatat64(f, "full", &about, 0), 0);
     })},
    {"statx", 0, {"statx @/full"}, on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) {
       struct statx about;
       EXPECT_EQ(::statx(f, "full", AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &about), 0);
     })},
    {"__xstat", 0, {"__xstat @/full"},
     plain([](Bench& b) {
       struct stat about;
       EXPECT_EQ(::__xstat(1, b.path("full").c_str(), &about), 0);
     })},
    {"__xstat64", 0, {"__xstat64 @/full"},
     plain([](Bench& b) {
       struct stat64 about;
       EXPECT_EQ(::__xstat64(1, b.path("full").c_str(), &about), 0);
     })},
    {"__lxstat", 0, {"__lxstat @/full"},
     plain([](Bench& b) {
       struct stat about;
       EXPECT_EQ(::__lxstat(1, b.path("full").c_str(), &about), 0);
     })},
    {"__lxstat64", 0, {"__lxstat64 @/full"},
     plain([](Bench& b) {
       struct stat64 about;
       EXPECT_EQ(::__lxstat64(1, b.path("full").c_str(), &about), 0);
     })},
    {"__fxstat", 0, {"__fxstat @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       struct stat about;
       EXPECT_EQ(::__fxstat(1, fd, &about), 0);
     })},
    {"__fxstat64", 0, {"__fxstat64 @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       struct stat64 about;
       EXPECT_EQ(::__fxstat64(1, fd, &about), 0);
     })},
    {"__fxstatat", 0, {"__fxstatat @/full"}, on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) {
       struct stat about;
       EXPECT_EQ(::__fxstatat(1, f, "full", &about, 0), 0);
     })},
    {"__fxstatat64", 0, {"__fxstatat64 @/full"}, on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) {
       struct stat64 about;
       EXPECT_EQ(::__fxstatat64(1, f, "full", &about, 0), 0);
     })},
    {"access", 0, {"access @/full"}, plain([](Bench& b) { EXPECT_EQ(::access(b.path("full").c_str(), R_OK), 0); })},
    {"faccessat", 0, {"faccessat @/full"},
     on(".", O_RDONLY | O_DIRECTORY, [](Bench&, int f) { EXPECT_EQ(::faccessat(f, "full", R_OK, 0), 0); })},
    {"readlink", 0, {"readlink @/link"}, with_link([](Bench& b, int) {
       char target[16];
       // readlink returns the length of the target and writes no terminating zero, so the case
       // compares the number and does not treat the buffer as text.
       EXPECT_EQ(::readlink(b.path("link").c_str(), target, sizeof target), 4);
     })},
    {"readlinkat", 0, {"readlinkat @/link"}, with_link([](Bench&, int f) {
       char target[16];
       EXPECT_EQ(::readlinkat(f, "link", target, sizeof target), 4);
     })},
    {"__readlink_chk", 0, {"__readlink_chk @/link"}, with_link([](Bench& b, int) {
       char target[16];
       EXPECT_EQ(::__readlink_chk(b.path("link").c_str(), target, sizeof target, sizeof target), 4);
     })},
    {"__readlinkat_chk", 0, {"__readlinkat_chk @/link"}, with_link([](Bench&, int f) {
       char target[16];
       EXPECT_EQ(::__readlinkat_chk(f, "link", target, sizeof target, sizeof target), 4);
     })},
    {"realpath", 0, {"realpath @/link"}, with_link([](Bench& b, int) {
       // Given null, realpath allocates the result, and the caller has to free it. The result
       // equals the bench's path of "full" because the bench's folder was itself resolved when it
       // was made.
       char* const resolved = ::realpath(b.path("link").c_str(), nullptr);
       EXPECT_EQ(resolved, b.path("full"));
       std::free(resolved);
     })},
    {"__realpath_chk", 0, {"__realpath_chk @/link"}, with_link([](Bench& b, int) {
       // The checked variant aborts when told of less room than PATH_MAX, so the buffer must be
       // this large however short the path is.
       char resolved[PATH_MAX];
       EXPECT_EQ(::__realpath_chk(b.path("link").c_str(), resolved, sizeof resolved), b.path("full"));
     })},
    // Listing a folder: each entry read is a call, and so is the end.
    {"opendir", 0, {"opendir @/sub"}, plain([](Bench& b) { ::closedir(::opendir(b.path("sub").c_str())); })},
    {"fdopendir", 0, {"fdopendir @/sub"}, [](Bench& b, const auto& ready) {
       // Opened directly because fdopendir takes the descriptor over and closedir closes it; a
       // descriptor kept by the bench would be closed a second time.
       const int fd = ::open(b.path("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
       ready();
       ::closedir(::fdopendir(fd));
     }},
    {"readdir", 0, {"readdir @/sub", "readdir @/sub", "readdir @/sub", "readdir @/sub"}, listing("sub", [](DIR* d) {
       // Four calls for a folder with one file: ".", "..", "inner", and the last one, which
       // returns null at the end.
       while (::readdir(d) != nullptr) {
       }
     })},
    {"readdir64", 0, {"readdir64 @/sub", "readdir64 @/sub", "readdir64 @/sub", "readdir64 @/sub"},
     listing("sub", [](DIR* d) {
       while (::readdir64(d) != nullptr) {
       }
     })},
    {"getdents64", 0, {"getdents64 @/sub"}, on("sub", O_RDONLY | O_DIRECTORY, [](Bench&, int fd) {
       // The kernel fills the buffer with records that hold 64-bit fields, hence the alignment.
       // One call returns several entries at once, so a single description stands for the whole
       // folder.
       alignas(8) char entries[1024];
       EXPECT_GT(::getdents64(fd, entries, sizeof entries), 0);
     })},
    // Reading, from a regular file.
    {"read", 0, {"read @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::read(fd, g_bytes, sizeof g_bytes), 5); })},
    {"read_at_the_end", 0, {"read @/empty"},
     on("empty", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::read(fd, g_bytes, sizeof g_bytes), 0); })},
    {"pread", 0, {"pread @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::pread(fd, g_bytes, sizeof g_bytes, 1), 4); })},
    {"pread64", 0, {"pread64 @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::pread64(fd, g_bytes, sizeof g_bytes, 1), 4); })},
    {"readv", 0, {"readv @/full"}, on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::readv(fd, g_into, 2), 5); })},
    {"preadv", 0, {"preadv @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::preadv(fd, g_into, 2, 1), 4); })},
    {"preadv64", 0, {"preadv64 @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::preadv64(fd, g_into, 2, 1), 4); })},
    {"preadv2", 0, {"preadv2 @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::preadv2(fd, g_into, 2, 1, 0), 4); })},
    {"preadv64v2", 0, {"preadv64v2 @/full"},
     on("full", O_RDONLY, [](Bench&, int fd) { EXPECT_EQ(::preadv64v2(fd, g_into, 2, 1, 0), 4); })},
    {"__read_chk", 0, {"__read_chk @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       EXPECT_EQ(::__read_chk(fd, g_bytes, sizeof g_bytes, sizeof g_bytes), 5);
     })},
    {"__pread_chk", 0, {"__pread_chk @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       EXPECT_EQ(::__pread_chk(fd, g_bytes, sizeof g_bytes, 1, sizeof g_bytes), 4);
     })},
    {"__pread64_chk", 0, {"__pread64_chk @/full"}, on("full", O_RDONLY, [](Bench&, int fd) {
       EXPECT_EQ(::__pread64_chk(fd, g_bytes, sizeof g_bytes, 1, sizeof g_bytes), 4);
     })},
    {"reads_from_a_pipe_or_a_device", 0, {},
     [](Bench&, const auto& ready) {
       // The list of expected calls is empty: reads count only from regular files. The pipe is
       // filled before counting starts, so that the read finds its 5 bytes and does not wait; the
       // device fills all 8 each time.
       const Pipe pipe;
       EXPECT_EQ(::write(pipe.ends[1], "bytes", 5), 5);
       const int zeros = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
       ready();
       EXPECT_EQ(::read(pipe.ends[0], g_bytes, sizeof g_bytes), 5);
       EXPECT_EQ(::read(zeros, g_bytes, sizeof g_bytes), 8);
       EXPECT_EQ(::pread(zeros, g_bytes, sizeof g_bytes, 0), 8);
       ::close(zeros);
     }},
    // The calls that change files count once, without the library's own
    // looks (the kind of the file written, the call's description).
    {"write_counts_once", 1, {"write @/full"},
     on("full", O_WRONLY, [](Bench&, int fd) { EXPECT_EQ(::write(fd, "bytes", 5), 5); })},
    {"mkdir_counts_once", 1, {"mkdir @/made"},
     plain([](Bench& b) { EXPECT_EQ(::mkdir(b.path("made").c_str(), 0700), 0); })},
    // As the confined folders read a file (looked at, opened without
    // following a link, judged on the descriptor, read to the end) and list a
    // folder.
    {"a_file_read_as_the_confined_folders_do", 0,
     {"fstatat @/full", "openat @/full", "fstat @/full", "read @/full", "read @/full"},
     on(".", O_RDONLY | O_DIRECTORY,
        [](Bench&, int f) {
          // Five calls are expected from this sequence: the look by name, the open, the look at
          // the descriptor, a read that gets 5 bytes and a read that gets 0. The fcntl calls and
          // the close must not appear.
          struct stat about;
          EXPECT_EQ(::fstatat(f, "full", &about, AT_SYMLINK_NOFOLLOW), 0);
          // O_NONBLOCK keeps the open from waiting should the name be a pipe, and O_NOFOLLOW makes
          // it fail on a link. Once the descriptor has been looked at, the first flag is taken off
          // again so that reads behave normally.
          const int fd = ::openat(f, "full", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
          EXPECT_EQ(::fstat(fd, &about), 0);
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          while (::read(fd, g_bytes, sizeof g_bytes) > 0) {
          }
          ::close(fd);
        })},
    {"a_folder_listed_as_the_confined_folders_do", 0,
     {"openat @/sub", "fdopendir @/sub", "readdir @/sub", "readdir @/sub", "readdir @/sub", "readdir @/sub",
      "fstatat @/sub/inner"},
     on(".", O_RDONLY | O_DIRECTORY,
        [](Bench&, int f) {
          // The descriptor passes from openat to the listing, and the closedir at the end closes
          // both.
          DIR* const listed = ::fdopendir(::openat(f, "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
          // The names are gathered first and looked at afterwards, so the four readdir calls come
          // in a row and the one fstatat, for "inner", comes last.
          std::vector<std::string> names;
          while (const dirent* entry = ::readdir(listed)) names.emplace_back(entry->d_name);
          for (const std::string& name : names) {
            struct stat about;
            if (name != "." && name != "..") EXPECT_EQ(::fstatat(::dirfd(listed), name.c_str(), &about, 0), 0);
          }
          ::closedir(listed);
        })},
    // std::filesystem.
    {"filesystem_exists", 0, {"stat @/full"}, plain([](Bench& b) { EXPECT_TRUE(fs::exists(b.folder / "full")); })},
    {"filesystem_is_directory", 0, {"stat @/sub"},
     plain([](Bench& b) { EXPECT_TRUE(fs::is_directory(b.folder / "sub")); })},
    {"filesystem_file_size", 0, {"stat @/full"},
     plain([](Bench& b) { EXPECT_EQ(fs::file_size(b.folder / "full"), 5u); })},
    {"filesystem_symlink_status", 0, {"lstat @/full"},
     plain([](Bench& b) { EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.folder / "full"))); })},
    {"filesystem_read_symlink", 0, {"lstat @/link", "readlink @/link"},
     with_link([](Bench& b, int) { EXPECT_EQ(fs::read_symlink(b.folder / "link"), "full"); })},
    {"filesystem_directory_iterator", 0,
     {"openat @/sub", "fdopendir @/sub", "readdir @/sub", "readdir @/sub", "readdir @/sub", "readdir @/sub"},
     plain([](Bench& b) {
       // The iterator leaves out "." and "..", so it yields one entry although four readdir calls
       // are made. The loop asks only for the path, since asking the entry about its file could
       // add a look to the list.
       int entries = 0;
       for (const auto& entry : fs::directory_iterator(b.folder / "sub")) entries += entry.path().empty() ? 0 : 1;
       EXPECT_EQ(entries, 1);
     })},
    {"ifstream_reads", 0, {"fopen64 @/full", "read @/full", "read @/full"},
     plain([](Bench& b) {
       // Reading the stream to its end takes two reads, one that brings the 5 bytes and one that
       // finds nothing more.
       std::ifstream stream(b.folder / "full");
       std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
       EXPECT_EQ(text, "bytes");
     })},
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

// The calls seen, with the bench's folder put back as "@".
std::vector<std::string> seen_in(const std::vector<std::string>& seen, const Bench& bench) {
  std::vector<std::string> calls;
  const std::string folder = bench.folder.string();
  for (std::string call : seen) {
    // The reverse of the replacement in EachDescription. The search goes on just behind the "@"
    // put in, so a description with two paths has both shortened.
    for (std::size_t at = call.find(folder); at != std::string::npos; at = call.find(folder, at + 1))
      call.replace(at, folder.size(), "@");
    calls.push_back(std::move(call));
  }
  return calls;
}

class EachLook : public ::testing::TestWithParam<LookCase> {};

// The first run starts counting through the optional object inside the block, so it has stopped,
// and its bench is gone, before the second run begins. Two benches are needed because some cases
// leave things behind, such as "new", "made" or a link, that would make a second run fail.
TEST_P(EachLook, CountsOnlyWhenTheLooksAreCountedAndSaysWhatItLooksAt) {
  const LookCase& c = GetParam();
  {
    Bench bench(std::string("file-calls-changing-") + c.name);
    std::optional<Counting> counting;
    c.run(bench, [&] { counting.emplace(0, nullptr); });
    ASSERT_TRUE(counting.has_value()) << "the case never started counting";
    EXPECT_EQ(fc::counted(), c.changing) << "counting only the calls that change files";
  }
  Bench bench(std::string("file-calls-all-") + c.name);
  std::vector<std::string> seen;
  bool started = false;
  c.run(bench, [&] {
    // The action only records, so the calls go ahead as usual and the list ends up in the order
    // they were made.
    fc::start_every([&](std::string_view call) { seen.emplace_back(call); }, fc::Calls::all);
    started = true;
  });
  // Stopped before the comparisons, so that nothing further is recorded while the list is being
  // checked. The count is read after that, as stopping leaves it in place.
  fc::stop();
  ASSERT_TRUE(started) << "the case never started counting";
  EXPECT_EQ(seen_in(seen, bench), c.calls) << "counting every call";
  EXPECT_EQ(fc::counted(), static_cast<long>(c.calls.size()));
}

INSTANTIATE_TEST_SUITE_P(FileCalls, EachLook, ::testing::ValuesIn(LOOK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A look the action makes fail fails as the system would have refused it:
// its failure value and the error, nothing looked at or read; the call after
// it is made.
struct LookFailCase {
  // Unlike the rows of FailCase, these have a step of their own for the setup. Here every call
  // counts, so opening a descriptor inside `refused` would be the first counted call and would get
  // the refusal meant for another.
  const char* name;
  int error;
  // The descriptors and listings the calls use, made before counting starts.
  std::function<void(Bench& bench)> ready;
  // Makes the call (the one counted first) and says whether it failed with
  // the error and left what it was handed as it was; then makes it again,
  // which must go ahead.
  std::function<bool(Bench& bench, int error)> refused;
  std::function<bool(Bench& bench)> again;
};

// A lambda that does nothing, and not null: the test calls this step for each row, and calling an
// empty std::function throws.
const auto NOTHING_READY = [](Bench&) {};

// Where a call fills something for its caller, the row hands it zeroed memory. After the refusal
// it must still be zero, and after the retry it must hold the real answer, so a result that was
// filled in and then reported as failed is caught.
const LookFailCase LOOK_FAIL_CASES[] = {
    {"open_to_read", EACCES, NOTHING_READY,
     [](Bench& b, int e) { return failed_with(::open(b.path("full").c_str(), O_RDONLY | O_CLOEXEC), e); },
     [](Bench& b) {
       const int fd = ::open(b.path("full").c_str(), O_RDONLY | O_CLOEXEC);
       ::close(fd);
       return fd >= 0;
     }},
    {"openat_a_folder", EIO, [](Bench& b) { b.folder_fd(); },
     [](Bench& b, int e) {
       return failed_with(::openat(b.fds.back(), "sub", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), e);
     },
     [](Bench& b) {
       const int fd = ::openat(b.fds.back(), "sub", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
       ::close(fd);
       return fd >= 0;
     }},
    {"fopen_to_read", EIO, NOTHING_READY,
     [](Bench& b, int e) {
       errno = 0;
       return std::fopen(b.path("full").c_str(), "r") == nullptr && errno == e;
     },
     [](Bench& b) {
       FILE* const file = std::fopen(b.path("full").c_str(), "r");
       if (file != nullptr) std::fclose(file);
       return file != nullptr;
     }},
    {"stat", EACCES, NOTHING_READY,
     [](Bench& b, int e) {
       struct stat about {};
       // A size of 0 means the struct was not touched, since the real size is 5, which the retry
       // then expects.
       return failed_with(::stat(b.path("full").c_str(), &about), e) && about.st_size == 0;
     },
     [](Bench& b) {
       struct stat about {};
       return ::stat(b.path("full").c_str(), &about) == 0 && about.st_size == 5;
     }},
    {"lstat", EIO, NOTHING_READY,
     [](Bench& b, int e) {
       struct stat about {};
       return failed_with(::lstat(b.path("full").c_str(), &about), e) && about.st_size == 0;
     },
     [](Bench& b) {
       struct stat about {};
       return ::lstat(b.path("full").c_str(), &about) == 0 && about.st_size == 5;
     }},
    {"fstat", EIO, [](Bench& b) { b.open("full", O_RDONLY); },
     [](Bench& b, int e) {
       struct stat about {};
       return failed_with(::fstat(b.fds.back(), &about), e) && about.st_size == 0;
     },
     [](Bench& b) {
       struct stat about {};
       return ::fstat(b.fds.back(), &about) == 0 && about.st_size == 5;
     }},
    {"fstatat", EIO, [](Bench& b) { b.folder_fd(); },
     [](Bench& b, int e) {
       struct stat about {};
       return failed_with(::fstatat(b.fds.back(), "full", &about, AT_SYMLINK_NOFOLLOW), e) && about.st_size == 0;
     },
     [](Bench& b) {
       struct stat about {};
       return ::fstatat(b.fds.back(), "full", &about, AT_SYMLINK_NOFOLLOW) == 0 && about.st_size == 5;
     }},
    {"statx", EACCES, [](Bench& b) { b.folder_fd(); },
     [](Bench& b, int e) {
       struct statx about {};
       // Only the size is asked for, and it is the only field the two checks read.
       return failed_with(::statx(b.fds.back(), "full", 0, STATX_SIZE, &about), e) && about.stx_size == 0;
     },
     [](Bench& b) {
       struct statx about {};
       return ::statx(b.fds.back(), "full", 0, STATX_SIZE, &about) == 0 && about.stx_size == 5;
     }},
    {"access", EACCES, NOTHING_READY,
     [](Bench& b, int e) { return failed_with(::access(b.path("full").c_str(), R_OK), e); },
     [](Bench& b) { return ::access(b.path("full").c_str(), R_OK) == 0; }},
    {"readlinkat", EIO,
     [](Bench& b) {
       // The link comes first and the folder's descriptor second, because the calls below take the
       // latest descriptor as their folder.
       EXPECT_EQ(::symlink("full", b.path("link").c_str()), 0);
       b.folder_fd();
     },
     [](Bench& b, int e) {
       char target[8] = {};
       return failed_with(::readlinkat(b.fds.back(), "link", target, sizeof target), e) && target[0] == '\0';
     },
     [](Bench& b) {
       char target[8] = {};
       // readlinkat adds no terminating zero; the zeroed buffer of 8 supplies it after the 4
       // letters, so the comparison as text works.
       return ::readlinkat(b.fds.back(), "link", target, sizeof target) == 4 && std::string(target) == "full";
     }},
    {"realpath", EACCES, NOTHING_READY,
     [](Bench& b, int e) {
       errno = 0;
       return ::realpath(b.path("full").c_str(), nullptr) == nullptr && errno == e;
     },
     [](Bench& b) {
       char* const resolved = ::realpath(b.path("full").c_str(), nullptr);
       // Null is ruled out before the comparison, which would read through the pointer. Freeing
       // null is allowed, so both outcomes can share the line below.
       const bool made = resolved != nullptr && resolved == b.path("full");
       std::free(resolved);
       return made;
     }},
    {"opendir", EACCES, NOTHING_READY,
     [](Bench& b, int e) {
       errno = 0;
       return ::opendir(b.path("sub").c_str()) == nullptr && errno == e;
     },
     [](Bench& b) {
       DIR* const listed = ::opendir(b.path("sub").c_str());
       if (listed != nullptr) ::closedir(listed);
       return listed != nullptr;
     }},
    {"fdopendir", EIO, [](Bench& b) { b.open("sub", O_RDONLY | O_DIRECTORY); },
     [](Bench& b, int e) {
       errno = 0;
       // The descriptor stays its caller's, and open.
       return ::fdopendir(b.fds.back()) == nullptr && errno == e && ::fcntl(b.fds.back(), F_GETFD) != -1;
     },
     [](Bench& b) {
       // On success the listing owns the descriptor. It is therefore moved from one list of the
       // bench to the other, so that it is closed once, by closedir.
       DIR* const listed = ::fdopendir(b.fds.back());
       if (listed == nullptr) return false;
       b.fds.pop_back();  // the listing's now
       b.listings.push_back(listed);
       return true;
     }},
    {"readdir", EIO, [](Bench& b) { b.list("sub"); },
     [](Bench& b, int e) {
       // readdir returns null both at the end of a folder and on an error, and only errno tells
       // the two apart, so it has to be 0 before the call.
       errno = 0;
       return ::readdir(b.listings.back()) == nullptr && errno == e;
     },
     [](Bench& b) { return ::readdir(b.listings.back()) != nullptr; }},
    {"getdents64", EIO, [](Bench& b) { b.open("sub", O_RDONLY | O_DIRECTORY); },
     [](Bench& b, int e) {
       alignas(8) char entries[1024];
       return failed_with(::getdents64(b.fds.back(), entries, sizeof entries), e);
     },
     [](Bench& b) {
       alignas(8) char entries[1024];
       return ::getdents64(b.fds.back(), entries, sizeof entries) > 0;
     }},
    {"read", EIO, [](Bench& b) { b.open("full", O_RDONLY); },
     [](Bench& b, int e) {
       char bytes[8] = {};
       return failed_with(::read(b.fds.back(), bytes, sizeof bytes), e) && bytes[0] == '\0';
     },
     [](Bench& b) {
       // From where the refused read would have started.
       char bytes[8] = {};
       return ::read(b.fds.back(), bytes, sizeof bytes) == 5 && std::string(bytes) == "bytes";
     }},
    {"pread", EIO, [](Bench& b) { b.open("full", O_RDONLY); },
     [](Bench& b, int e) {
       char bytes[8] = {};
       return failed_with(::pread(b.fds.back(), bytes, sizeof bytes, 1), e) && bytes[0] == '\0';
     },
     [](Bench& b) {
       char bytes[8] = {};
       // Offset 1 skips the "b", leaving the 4 bytes "ytes". The zeroed rest of the buffer ends
       // the text.
       return ::pread(b.fds.back(), bytes, sizeof bytes, 1) == 4 && std::string(bytes) == "ytes";
     }},
    {"readv", EACCES, [](Bench& b) { b.open("full", O_RDONLY); },
     [](Bench& b, int e) {
       char bytes[8] = {};
       const iovec into{bytes, sizeof bytes};
       return failed_with(::readv(b.fds.back(), &into, 1), e) && bytes[0] == '\0';
     },
     [](Bench& b) {
       char bytes[8] = {};
       const iovec into{bytes, sizeof bytes};
       return ::readv(b.fds.back(), &into, 1) == 5;
     }},
    {"filesystem_exists", EACCES, NOTHING_READY,
     [](Bench& b, int e) {
       std::error_code error;
       return !fs::exists(b.folder / "full", error) && error.value() == e;
     },
     [](Bench& b) { return fs::exists(b.folder / "full"); }},
    {"filesystem_symlink_status", EIO, NOTHING_READY,
     [](Bench& b, int e) {
       std::error_code error;
       // The type `none` stands for a look that failed. A missing file would be reported as not
       // found instead, so the check also shows that the refusal was not taken for an absence.
       return fs::symlink_status(b.folder / "full", error).type() == fs::file_type::none && error.value() == e;
     },
     [](Bench& b) { return fs::is_regular_file(fs::symlink_status(b.folder / "full")); }},
};

void PrintTo(const LookFailCase& c, std::ostream* out) { *out << c.name; }

class EachLookFailure : public ::testing::TestWithParam<LookFailCase> {};

TEST_P(EachLookFailure, TheCallFailsWithTheErrorAndTheNextGoesAhead) {
  const LookFailCase& c = GetParam();
  Bench bench(std::string("file-calls-fail-look-") + c.name);
  // Runs before counting starts, which leaves the case's own call as number 1.
  c.ready(bench);
  std::string seen;
  {
    // The same pattern as in EachFailure, but with every call counted; under the default these
    // looks would never reach the action, and the refusal would not happen.
    const Counting counting(
        1,
        [&](std::string_view call) {
          seen = call;
          fc::fail_this_call(c.error);
        },
        fc::Calls::all);
    EXPECT_TRUE(c.refused(bench, c.error)) << "the call wasn't refused as asked: " << std::strerror(errno);
    EXPECT_TRUE(c.again(bench)) << "the call after it: " << std::strerror(errno);
    // One refused call and one that is made. A row whose steps made any other look would give more
    // than 2, so this also checks that the refusal hit the intended call.
    EXPECT_EQ(fc::counted(), 2);
  }
  EXPECT_FALSE(seen.empty());
}

INSTANTIATE_TEST_SUITE_P(FileCalls, EachLookFailure, ::testing::ValuesIn(LOOK_FAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A listing or a file whose read the action failed reads on from where it
// was: no entry and no byte is lost.
TEST(FileCalls, AFailedReadLosesNothingOfWhatComesAfter) {
  // The listing and the file are both opened before counting starts, and in each half the first
  // read is refused and the rest go through.
  Bench bench("file-calls-fail-read-on");
  DIR* const listed = bench.list(".");
  const int fd = bench.open("full", O_RDONLY);
  std::vector<std::string> names;
  std::string bytes;
  {
    const Counting counting(
        1, [](std::string_view) { fc::fail_this_call(EIO); }, fc::Calls::all);
    errno = 0;
    // Had the refused call taken an entry from the listing, that entry would be missing from the
    // names gathered afterwards.
    EXPECT_EQ(::readdir(listed), nullptr);
    EXPECT_EQ(errno, EIO);
    while (const dirent* entry = ::readdir(listed)) names.emplace_back(entry->d_name);
  }
  // A folder lists its entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "empty", "full", "sub"}));
  {
    const Counting counting(
        1, [](std::string_view) { fc::fail_this_call(EIO); }, fc::Calls::all);
    char piece[2];
    EXPECT_EQ(::read(fd, piece, sizeof piece), -1);
    // Reading 2 bytes at a time, the file comes as 2, 2 and 1 and then 0, which ends the loop. If
    // the refused read had moved the position, the text would start at "tes".
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) bytes.append(piece, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(bytes, "bytes");
}

// The action's own calls leave errno as the call about to be made had it: a
// listing read to its end after actions that met errors ends without one.
TEST(FileCalls, TheCallFindsErrnoAsItWasBeforeTheAction) {
  // The action meets ENOENT before each readdir on purpose. readdir leaves errno alone at the end
  // of a folder, so a caller that cleared it would take a leftover ENOENT for a failed listing.
  Bench bench("file-calls-errno");
  DIR* const listed = bench.list("sub");
  int entries = 0;
  {
    fc::start_every(
        [&](std::string_view) {
          struct stat about;
          EXPECT_NE(::stat(bench.path("missing").c_str(), &about), 0);
          EXPECT_EQ(errno, ENOENT);
        },
        fc::Calls::all);
    errno = 0;
    while (::readdir(listed) != nullptr) ++entries;
    // Copied at once, because stopping may make calls that change errno.
    const int error = errno;
    fc::stop();
    EXPECT_EQ(error, 0) << std::strerror(error);
  }
  // The entries ".", ".." and "inner". The action ran a fourth time as well, before the call that
  // found the end, and that is the one whose errno matters here.
  EXPECT_EQ(entries, 3);
}

// What the action and the library do to files is not counted, their looks
// among them: the action reads, lists and looks at files, the library looks
// at the file each write goes to and names each call's paths.
TEST(FileCalls, TheActionsOwnLooksAreNotCounted) {
  // Each of the three calls below sets off an action that reads a file and walks the whole bench.
  // With these looks counted, the total would be far above 3, and the action would be set off by
  // its own calls.
  Bench bench("file-calls-own-looks");
  const int fd = bench.open("empty", O_WRONLY | O_APPEND);
  int actions = 0;
  {
    fc::start_every(
        [&](std::string_view) {
          ++actions;
          std::ifstream stream(bench.folder / "full");
          std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
          EXPECT_EQ(text, "bytes");
          int entries = 0;
          for (const auto& entry : fs::recursive_directory_iterator(bench.folder)) entries += entry.exists() ? 1 : 0;
          EXPECT_GE(entries, 4);
        },
        fc::Calls::all);
    struct stat about;
    EXPECT_EQ(::stat(bench.path("full").c_str(), &about), 0);
    EXPECT_EQ(::write(fd, "x", 1), 1);
    EXPECT_EQ(::fstat(fd, &about), 0);
    // stat, write and fstat, one each. The write also makes the library look at what kind of file
    // it goes to, and that look must not be a fourth.
    EXPECT_EQ(fc::counted(), 3);
    fc::stop();
  }
  EXPECT_EQ(actions, 3);
}

// Counting only the calls that change files again, after counting them all,
// leaves the looks out.
TEST(FileCalls, StartingAgainWithoutTheLooksLeavesThemOut) {
  Bench bench("file-calls-looks-again");
  // Four calls on files, of which two change something: with the looks counted the total is 4,
  // without them 2. The folder is removed again at the end, so the same calls can be made four
  // times over.
  const auto some_calls = [&] {
    struct stat about;
    EXPECT_EQ(::stat(bench.path("full").c_str(), &about), 0);
    ::close(::open(bench.path("full").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::mkdir(bench.path("made").c_str(), 0700), 0);
    EXPECT_EQ(::rmdir(bench.path("made").c_str()), 0);
  };
  fc::start(0, nullptr, fc::Calls::all);
  some_calls();
  EXPECT_EQ(fc::counted(), 4);
  // Starts anew without stopping first. The count begins at 0 again and the kind of counting is
  // replaced, going back to the default that leaves the looks out.
  fc::start(0, nullptr);
  some_calls();
  EXPECT_EQ(fc::counted(), 2);
  fc::start_every([](std::string_view) {}, fc::Calls::all);
  some_calls();
  EXPECT_EQ(fc::counted(), 4);
  fc::start_every([](std::string_view) {});
  some_calls();
  EXPECT_EQ(fc::counted(), 2);
  fc::stop();
}

// The power cut: the helper runs a scenario and dies; its list names the
// files, below its root, that held bytes not yet on disk.
struct PowerCut {
  // Stays empty when the helper could not be started, so comparing it with an expected code fails
  // then too.
  std::optional<int> exit_code;
  // A missing list and an empty one are different results: the first means that the helper wrote
  // no list, the second that it wrote one naming no file.
  std::optional<std::vector<std::string>> listed;  // relative to the root; none without a list
  std::map<std::string, std::uint64_t> on_disk;    // by file listed: what of it was on disk
};

// Starts the helper with the scenario, the scratch folder and any further arguments, waits for it
// to end and reads the file "list" it leaves in that folder. The files it names lie below "root"
// in the same folder, and that prefix is cut off.
PowerCut run_helper(const std::string& scenario, const std::vector<std::string>& more = {}) {
  const fs::path folder = korvex_testing::scratch_folder("file-calls-" + scenario);
  std::vector<std::string> args{scenario, folder.string()};
  args.insert(args.end(), more.begin(), more.end());
  auto child =
      korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_testing_file_calls_helper"), args);
  PowerCut cut;
  if (!child) {
    ADD_FAILURE() << child.error();
    // Returned with nothing filled in; the failure has been recorded, and the caller's own checks
    // then fail as well.
    return cut;
  }
  // The list is read only after this wait, so the helper is no longer writing to it.
  cut.exit_code = child->wait_for(std::chrono::seconds(120));
  std::ifstream list(folder / "list");
  if (!list) return cut;
  const std::string prefix = (folder / "root").string() + "/";
  // Made before the first line is read, so that a list without lines gives an empty vector and not
  // the absence of one.
  cut.listed.emplace();
  for (std::string line; std::getline(list, line);) {
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    // Each line is a path, a tab and a number of bytes. Searching from the end finds the right tab
    // even if the path holds one: a line ending in "root/sub/deeper/c", a tab and 0 gives the file
    // "sub/deeper/c" with 0 bytes on disk.
    const std::size_t tab = line.rfind('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    const std::string path = line.substr(0, tab);
    const std::string file = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    cut.listed->push_back(file);
    // Guarded because without a tab the sum would wrap round to 0 and the whole path would go to
    // stoull, which throws on text that is not a number.
    if (tab != std::string::npos) cut.on_disk[file] = std::stoull(line.substr(tab + 1));
  }
  return cut;
}

// That makes 137, well apart from the 0 of a helper that ran to its end.
constexpr int KILLED = 128 + 9;  // SIGKILL, as ChildProcess reports a signal

using Names = std::vector<std::string>;

TEST(FileCallsPowerCut, ListsTheFilesWrittenAndNotPutOnDisk) {
  struct Case {
    const char* scenario;
    // Compared as a sequence, so the order matters as well as the names; the expected names are
    // written in alphabetical order.
    Names listed;
  };
  // Each scenario isolates one rule. A file synced after its last write is not listed, by
  // whichever call or descriptor it was synced; one written again after a sync is listed once,
  // however many writes followed; a file with two names is listed under both; and one that was
  // made but never written is left out.
  const Case cases[] = {
      {"written", {"a"}},
      {"written_then_fdatasynced", {}},
      {"written_again_after_fsync", {"a"}},
      {"written_twice_after_fsync", {"a"}},
      {"written_then_renamed", {"a"}},
      {"synced_then_renamed", {}},
      {"synced_through_another_descriptor", {}},
      {"syncfs", {}},
      {"sync", {}},
      {"made_but_never_written", {}},
      {"linked", {"a", "b"}},
      {"in_folders", {"sub/deeper/c"}},
      {"every_writing_call",
       {"copy_file_range", "fallocate", "ftruncate", "ofstream", "pwrite", "pwritev", "sendfile", "truncate",
        "writev"}},
      {"truncated_by_open", {"a"}},
      {"removed_and_replaced", {}},
      {"links_not_followed", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const PowerCut cut = run_helper(c.scenario);
    EXPECT_EQ(cut.exit_code, KILLED);
    // Has to be an assertion, as the next line reads through the optional.
    ASSERT_TRUE(cut.listed.has_value());
    EXPECT_EQ(*cut.listed, c.listed);
  }
}

// What of each file listed was on disk: nothing of a file made since
// counting began, the length it had when it was last put on disk, or when
// counting began, before it was written to or cut short.
TEST(FileCallsPowerCut, SaysWhatOfEachFileWasOnDisk) {
  struct Case {
    const char* scenario;
    // Keyed by the file's name below the root, with the number of bytes that were on disk.
    std::map<std::string, std::uint64_t> on_disk;
  };
  // A 5 belongs to a file that had five bytes on disk before the change, and a 0 to one with
  // nothing there yet. In the long scenario that separates the calls that were given an existing
  // file, such as truncate and fallocate, from those that filled a new one.
  const Case cases[] = {
      {"written", {{"a", 0}}},
      {"written_again_after_fsync", {{"a", 5}}},
      // (Written twice since: what was on disk is what it held before the
      // first of those writes.)
      {"written_twice_after_fsync", {{"a", 5}}},
      {"truncated_by_open", {{"a", 5}}},
      {"every_writing_call",
       {{"copy_file_range", 0},
        {"fallocate", 5},
        {"ftruncate", 5},
        {"ofstream", 0},
        {"pwrite", 0},
        {"pwritev", 0},
        {"sendfile", 0},
        {"truncate", 5},
        {"writev", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const PowerCut cut = run_helper(c.scenario);
    EXPECT_EQ(cut.exit_code, KILLED);
    EXPECT_EQ(cut.on_disk, c.on_disk);
  }
}

// The helper's "install" scenario killed before each of its nine calls: the
// list holds what was written and not yet synced at that moment.
TEST(FileCallsPowerCut, KilledBeforeEachCallListsWhatWasOpenThen) {
  // Entry n-1 is the state just before call n, so it reflects the calls up to n-1. Before call 3
  // "a.tmp" has been written and not synced, so it is listed; before call 4 the fsync has been
  // made, and the list is empty. "b" is written by call 6 and stays listed through the mkdir until
  // fdatasync, call 8, has been made.
  const Names listed_at[] = {
      {},         // 1 open a.tmp
      {},         // 2 write a.tmp
      {"a.tmp"},  // 3 fsync a.tmp
      {},         // 4 rename a.tmp to a
      {},         // 5 open b
      {},         // 6 write b
      {"b"},      // 7 mkdir sub
      {"b"},      // 8 fdatasync b
      {},         // 9 unlink a
  };
  // Counts from 1, as the helper's argument does, hence the subtraction when the table is read.
  for (std::size_t at = 1; at <= std::size(listed_at); ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    const PowerCut cut = run_helper("install", {std::to_string(at)});
    EXPECT_EQ(cut.exit_code, KILLED);
    ASSERT_TRUE(cut.listed.has_value());
    EXPECT_EQ(*cut.listed, listed_at[at - 1]);
  }
  // The scenario makes nine calls, so a cut set for the tenth never comes: the helper ends by
  // itself with 0 and writes no list. This also guards the table above, since a scenario that had
  // grown by a call would be killed here.
  const PowerCut past_the_end = run_helper("install", {"10"});
  EXPECT_EQ(past_the_end.exit_code, 0);
  EXPECT_FALSE(past_the_end.listed.has_value());
}

}  // namespace
