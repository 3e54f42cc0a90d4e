// The calls that change and look at files, counted on their way to the C
// library: this one object defines the C library's functions of those calls
// with default visibility, so that in a program linked with it (and with
// -rdynamic, so that the shared libraries' calls find them too) they come
// here first, before the sanitizers' own versions of the same names. Each
// definition looks at one flag (a look at two: counting, and counting the
// looks); while it is off the call goes straight on to the C library's own
// function, found once with dlsym(RTLD_NEXT). While it is on, the call is
// counted (a write or a read only when it goes to a regular file), before
// the chosen one the test's action runs, and after a call that changes files
// the files it wrote, put on disk or removed are noted by device and inode in
// one set under a lock. die_as_power_cut walks a folder for the files of that
// set and writes their paths to a list before the process kills itself.
//
// This file's own work (looking at files, the set, describing a call) and the
// action run with a flag of the thread set, under which every call here goes
// straight on: nothing done here is counted, and nothing comes back into it,
// though the looks it makes itself (fstat, fstatat, readlink, opendir,
// readdir, lstat) pass through its own definitions.
// The names of the C library are defined as its headers declare them, which
// the fortified and 64-bit offset forms of the headers would rename.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "korvex/testing/file_calls.hpp"

// The fortified forms of open and of the reads, which the headers declare
// only when fortifying, and the older names of the stat calls, which they no
// longer declare.
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int folder, const char* path, int flags);
int __openat64_2(int folder, const char* path, int flags);
ssize_t __read_chk(int fd, void* bytes, size_t size, size_t room);
ssize_t __pread_chk(int fd, void* bytes, size_t size, off_t offset, size_t room);
ssize_t __pread64_chk(int fd, void* bytes, size_t size, off64_t offset, size_t room);
ssize_t __readlink_chk(const char* path, char* target, size_t size, size_t room) noexcept;
ssize_t __readlinkat_chk(int folder, const char* path, char* target, size_t size, size_t room) noexcept;
char* __realpath_chk(const char* path, char* resolved, size_t room) noexcept;
int __xstat(int version, const char* path, struct stat* about) noexcept;
int __xstat64(int version, const char* path, struct stat64* about) noexcept;
int __lxstat(int version, const char* path, struct stat* about) noexcept;
int __lxstat64(int version, const char* path, struct stat64* about) noexcept;
int __fxstat(int version, int fd, struct stat* about) noexcept;
int __fxstat64(int version, int fd, struct stat64* about) noexcept;
int __fxstatat(int version, int folder, const char* path, struct stat* about, int flags) noexcept;
int __fxstatat64(int version, int folder, const char* path, struct stat64* about, int flags) noexcept;
}

namespace korvex_testing::file_calls {

namespace {

// Writes `text` to the standard error by the system call itself and aborts.
[[noreturn]] void fail(const char* text) noexcept {
  ::syscall(SYS_write, STDERR_FILENO, text, std::strlen(text));
  std::abort();
}

// The C library's own function of a name, found on its first use (two
// threads that race to find it find the same).
template <typename Function>
class Real {
 public:
  constexpr explicit Real(const char* name) : name_(name) {}

  Function get() noexcept {
    void* address = address_.load(std::memory_order_acquire);
    if (address == nullptr) {
      address = ::dlsym(RTLD_NEXT, name_);
      if (address == nullptr) {
        char text[160];
        std::snprintf(text, sizeof text, "korvex_testing::file_calls: no function %s after this program's own\n",
                      name_);
        fail(text);
      }
      address_.store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
  }

 private:
  const char* name_;
  std::atomic<void*> address_{nullptr};
};

// The headers' attributes of the functions (nonnull, access) don't belong to
// their types, and the type of a pointer to one leaves them behind.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#define KORVEX_REAL(name) constinit Real<decltype(&::name)> real_##name{#name};
KORVEX_REAL(open)
KORVEX_REAL(open64)
KORVEX_REAL(openat)
KORVEX_REAL(openat64)
KORVEX_REAL(__open_2)
KORVEX_REAL(__open64_2)
KORVEX_REAL(__openat_2)
KORVEX_REAL(__openat64_2)
KORVEX_REAL(creat)
KORVEX_REAL(creat64)
KORVEX_REAL(fopen)
KORVEX_REAL(fopen64)
KORVEX_REAL(mkdir)
KORVEX_REAL(mkdirat)
KORVEX_REAL(link)
KORVEX_REAL(linkat)
KORVEX_REAL(symlink)
KORVEX_REAL(symlinkat)
KORVEX_REAL(write)
KORVEX_REAL(pwrite)
KORVEX_REAL(pwrite64)
KORVEX_REAL(writev)
KORVEX_REAL(pwritev)
KORVEX_REAL(pwritev64)
KORVEX_REAL(pwritev2)
KORVEX_REAL(copy_file_range)
KORVEX_REAL(sendfile)
KORVEX_REAL(sendfile64)
KORVEX_REAL(ftruncate)
KORVEX_REAL(ftruncate64)
KORVEX_REAL(truncate)
KORVEX_REAL(truncate64)
KORVEX_REAL(fallocate)
KORVEX_REAL(fallocate64)
KORVEX_REAL(fsync)
KORVEX_REAL(fdatasync)
KORVEX_REAL(syncfs)
KORVEX_REAL(sync)
KORVEX_REAL(rename)
KORVEX_REAL(renameat)
KORVEX_REAL(renameat2)
KORVEX_REAL(unlink)
KORVEX_REAL(unlinkat)
KORVEX_REAL(rmdir)
KORVEX_REAL(remove)
KORVEX_REAL(stat)
KORVEX_REAL(stat64)
KORVEX_REAL(lstat)
KORVEX_REAL(lstat64)
KORVEX_REAL(fstat)
KORVEX_REAL(fstat64)
KORVEX_REAL(fstatat)
KORVEX_REAL(fstatat64)
KORVEX_REAL(statx)
KORVEX_REAL(__xstat)
KORVEX_REAL(__xstat64)
KORVEX_REAL(__lxstat)
KORVEX_REAL(__lxstat64)
KORVEX_REAL(__fxstat)
KORVEX_REAL(__fxstat64)
KORVEX_REAL(__fxstatat)
KORVEX_REAL(__fxstatat64)
KORVEX_REAL(access)
KORVEX_REAL(faccessat)
KORVEX_REAL(readlink)
KORVEX_REAL(readlinkat)
KORVEX_REAL(__readlink_chk)
KORVEX_REAL(__readlinkat_chk)
KORVEX_REAL(realpath)
KORVEX_REAL(__realpath_chk)
KORVEX_REAL(opendir)
KORVEX_REAL(fdopendir)
KORVEX_REAL(readdir)
KORVEX_REAL(readdir64)
KORVEX_REAL(getdents64)
KORVEX_REAL(read)
KORVEX_REAL(pread)
KORVEX_REAL(pread64)
KORVEX_REAL(readv)
KORVEX_REAL(preadv)
KORVEX_REAL(preadv64)
KORVEX_REAL(preadv2)
KORVEX_REAL(preadv64v2)
KORVEX_REAL(__read_chk)
KORVEX_REAL(__pread_chk)
KORVEX_REAL(__pread64_chk)
#undef KORVEX_REAL
#pragma GCC diagnostic pop

constinit std::atomic<bool> g_counting{false};
// The calls that look are counted too (Calls::all).
constinit std::atomic<bool> g_looks{false};
constinit std::atomic<long> g_count{0};
constinit std::atomic<long> g_at{0};
// The action runs before every call (start_every).
constinit std::atomic<bool> g_every{false};
constinit std::atomic<bool> g_dying{false};
// This thread is in this file's own work or in the action.
constinit thread_local bool t_own = false;
// The error the action asked the call about to be made on this thread to
// fail with, 0 for none.
constinit thread_local int t_fail = 0;

class Own {
 public:
  Own() noexcept : was_(t_own) { t_own = true; }
  ~Own() { t_own = was_; }
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;

 private:
  bool was_;
};

// Keeps the errno of the call across the notes taken after it.
class KeptErrno {
 public:
  KeptErrno() noexcept : saved_(errno) {}
  ~KeptErrno() { errno = saved_; }
  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

 private:
  int saved_;
};

// A call goes through the counting: counting is on and the call isn't this
// file's own.
inline bool watching() noexcept { return g_counting.load(std::memory_order_relaxed) && !t_own; }

// A call that looks goes through the counting: the looks are counted too.
inline bool looking() noexcept { return watching() && g_looks.load(std::memory_order_relaxed); }

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

// The test's action and the files holding bytes not yet on disk. Made once
// and never destroyed, so that calls made while the program ends still find it.
struct Shared {
  std::mutex lock;
  Action action;
  std::set<FileId> written;
  // By file written and not yet on disk: how long it was when it last was
  // (when it was first written since, its length then), what a power cut
  // keeps of it.
  std::map<FileId, std::uint64_t> kept;
};

Shared& shared() {
  static Shared* const one = new Shared;
  return *one;
}

std::optional<FileId> regular_file(int fd) noexcept {
  struct stat about;
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  return FileId{about.st_dev, about.st_ino};
}

// A regular file and its length now (before a call changes it).
struct Sized {
  FileId file;
  std::uint64_t length;
};
std::optional<Sized> sized_file(int fd) noexcept {
  struct stat about;
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) return std::nullopt;
  return Sized{{about.st_dev, about.st_ino}, static_cast<std::uint64_t>(about.st_size)};
}

// The file a name in `folder` holds when the name is its only one, which
// removing the name (or renaming another file over it) takes away.
std::optional<FileId> only_name(int folder, const char* path) noexcept {
  struct stat about;
  if (::fstatat(folder, path, &about, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(about.st_mode) || about.st_nlink != 1)
    return std::nullopt;
  return FileId{about.st_dev, about.st_ino};
}

// The length of the regular file at a path when it holds bytes, which
// opening it to truncate takes away.
std::optional<std::uint64_t> bytes_held(int folder, const char* path) noexcept {
  struct stat about;
  if (::fstatat(folder, path, &about, 0) != 0 || !S_ISREG(about.st_mode) || about.st_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(about.st_size);
}

// A file written, which was `length` long before: what it last held on disk,
// when it hadn't been written since.
void note_written(FileId file, std::uint64_t length) {
  const std::lock_guard hold(shared().lock);
  if (shared().written.insert(file).second) shared().kept.insert_or_assign(file, length);
}

// A file put on disk, or gone with its last name.
void forget(FileId file) {
  const std::lock_guard hold(shared().lock);
  shared().written.erase(file);
  shared().kept.erase(file);
}

void note_device_synced(dev_t device) {
  const std::lock_guard hold(shared().lock);
  std::erase_if(shared().written, [device](const FileId& file) { return file.device == device; });
  std::erase_if(shared().kept, [device](const auto& file) { return file.first.device == device; });
}

void note_all_synced() {
  const std::lock_guard hold(shared().lock);
  shared().written.clear();
  shared().kept.clear();
}

// The notes taken after a call, in this file's own work and leaving the
// call's errno as it was.
template <typename Note>
void after(Note&& note) noexcept {
  const Own own;
  const KeptErrno kept;
  try {
    note();
  } catch (...) {
    fail("korvex_testing::file_calls: no memory to note a file call\n");
  }
}

// What a call names, for its description.
struct Place {
  enum class Kind { NOTHING, PATH, DESCRIPTOR, TEXT };
  Kind kind = Kind::NOTHING;
  int fd = AT_FDCWD;  // the descriptor, or the folder a relative path starts at
  const char* text = nullptr;
};

Place path_in(int folder, const char* path) { return {Place::Kind::PATH, folder, path}; }
Place path_of(const char* path) { return {Place::Kind::PATH, AT_FDCWD, path}; }
Place descriptor(int fd) { return {Place::Kind::DESCRIPTOR, fd, nullptr}; }
Place text(const char* words) { return {Place::Kind::TEXT, AT_FDCWD, words}; }

struct Call {
  const char* name;
  Place first{};
  Place second{};
};

std::string descriptor_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length < 0) return "descriptor " + std::to_string(fd);
  return std::string(target, static_cast<std::size_t>(length));
}

std::string place_text(const Place& place) {
  switch (place.kind) {
    case Place::Kind::NOTHING: return {};
    case Place::Kind::DESCRIPTOR: return descriptor_path(place.fd);
    case Place::Kind::TEXT: return place.text != nullptr ? place.text : "";
    case Place::Kind::PATH: break;
  }
  if (place.text != nullptr && place.text[0] == '/') return place.text;
  std::string base;
  if (place.fd == AT_FDCWD) {
    char folder[PATH_MAX];
    base = ::getcwd(folder, sizeof folder) != nullptr ? folder : ".";
  } else {
    base = descriptor_path(place.fd);
  }
  // The descriptor itself (AT_EMPTY_PATH, or a folder's ".").
  if (place.text == nullptr || place.text[0] == '\0' || std::strcmp(place.text, ".") == 0) return base;
  if (base.empty() || base.back() != '/') base += '/';
  return base + place.text;
}

std::string describe(const Call& call) {
  std::string line = call.name;
  if (call.first.kind != Place::Kind::NOTHING) line.append(" ").append(place_text(call.first));
  if (call.second.kind != Place::Kind::NOTHING) line.append(" -> ").append(place_text(call.second));
  return line;
}

// Counts a call about to be made and runs the action before the chosen one:
// the error the call is to fail with instead of being made (the action's
// fail_this_call), 0 when it goes ahead.
[[nodiscard]] int before(const Call& call) noexcept {
  const Own own;
  // The call finds errno as it was (a readdir that reaches the end of a
  // listing leaves it alone, and its caller reads it).
  const KeptErrno kept;
  // Another thread is ending the process as a power cut: nothing more
  // reaches the disk.
  while (g_dying.load(std::memory_order_acquire)) ::pause();
  const long number = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number != g_at.load(std::memory_order_relaxed) && !g_every.load(std::memory_order_relaxed)) return 0;
  t_fail = 0;
  try {
    Action action;
    {
      const std::lock_guard hold(shared().lock);
      action = shared().action;
    }
    if (action) action(describe(call));
  } catch (...) {
    fail("korvex_testing::file_calls: the action before a file call threw\n");
  }
  return std::exchange(t_fail, 0);
}

// A call the action made fail: `failed` returned with errno set, nothing done.
template <typename Result>
Result refused(int error, Result failed) noexcept {
  errno = error;
  return failed;
}

// A call that only looks: counted, and made unless the action has it fail.
template <typename Result, typename Make>
Result look(const Call& call, Result failed, Make&& make) {
  if (const int error = before(call)) return refused(error, failed);
  return make();
}

// A call that reads through `fd`: counted when `fd` is a regular file.
template <typename Make>
auto read_through(int fd, const char* name, Make&& make) {
  bool regular = false;
  {
    const Own own;
    const KeptErrno kept;
    regular = regular_file(fd).has_value();
  }
  if (!regular) return make();
  return look({name, descriptor(fd)}, decltype(make())(-1), make);
}

// A call that writes through `fd`: counted, and the file noted, when `fd`
// is a regular file and bytes went.
template <typename Make>
auto write_through(int fd, const Call& call, Make&& make) {
  std::optional<Sized> file;
  {
    const Own own;
    file = sized_file(fd);
  }
  if (!file) return make();
  if (const int error = before(call)) return refused(error, decltype(make())(-1));
  const auto result = make();
  if (result > 0) after([&] { note_written(file->file, file->length); });
  return result;
}

// A call that changes a file's length through `fd`: always counted, the file
// noted when the call did it.
template <typename Make>
int resize_through(int fd, const char* name, Make&& make) {
  if (const int error = before({name, descriptor(fd)})) return refused(error, -1);
  std::optional<Sized> file;
  {
    const Own own;
    file = sized_file(fd);
  }
  const int result = make();
  if (result == 0 && file) after([&] { note_written(file->file, file->length); });
  return result;
}

bool creates(int flags) noexcept { return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }
bool takes_mode(int flags) noexcept { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// An open: counted when it may create or truncate, or as a look; a file whose
// bytes it truncated away is noted.
template <typename Make>
int open_through(const char* name, int folder, const char* path, int flags, Make&& make) {
  if (!creates(flags)) {
    if (!g_looks.load(std::memory_order_relaxed)) return make();
    return look({name, path_in(folder, path)}, -1, make);
  }
  std::optional<std::uint64_t> truncates;
  if ((flags & O_TRUNC) != 0) {
    const Own own;
    truncates = bytes_held(folder, path);
  }
  if (const int error = before({name, path_in(folder, path)})) return refused(error, -1);
  const int fd = make();
  if (fd >= 0 && truncates)
    after([&] {
      if (const auto file = regular_file(fd)) note_written(*file, *truncates);
    });
  return fd;
}

// fopen's mode as the flags of open: only writing ('w') and appending ('a')
// create, and writing truncates.
int fopen_flags(const char* mode) noexcept {
  if (mode == nullptr) return 0;
  if (mode[0] == 'w') return O_CREAT | O_TRUNC;
  if (mode[0] == 'a') return O_CREAT;
  return 0;
}

template <typename Make>
FILE* fopen_through(const char* name, const char* path, const char* mode, Make&& make) {
  const int flags = fopen_flags(mode);
  if (!creates(flags)) {
    if (!g_looks.load(std::memory_order_relaxed)) return make();
    return look({name, path_of(path)}, static_cast<FILE*>(nullptr), make);
  }
  std::optional<std::uint64_t> truncates;
  if ((flags & O_TRUNC) != 0) {
    const Own own;
    truncates = bytes_held(AT_FDCWD, path);
  }
  if (const int error = before({name, path_of(path)})) return refused(error, static_cast<FILE*>(nullptr));
  FILE* const file = make();
  if (file != nullptr && truncates)
    after([&] {
      if (const auto id = regular_file(::fileno(file))) note_written(*id, *truncates);
    });
  return file;
}

// A call that removes the name `path` in `folder` (or, renaming, puts
// another file there): the file it held goes from the notes with its last name.
template <typename Make>
int removal(const Call& call, int folder, const char* path, Make&& make) {
  std::optional<FileId> gone;
  {
    const Own own;
    gone = only_name(folder, path);
  }
  if (const int error = before(call)) return refused(error, -1);
  const int result = make();
  if (result == 0 && gone) after([&] { forget(*gone); });
  return result;
}

// A call that puts a file's bytes on disk.
template <typename Make>
int sync_through(int fd, const char* name, Make&& make) {
  if (const int error = before({name, descriptor(fd)})) return refused(error, -1);
  const int result = make();
  if (result == 0)
    after([&] {
      if (const auto file = regular_file(fd)) forget(*file);
    });
  return result;
}

}  // namespace

void start(long at, Action action, Calls calls) {
  const Own own;
  Action old;
  {
    const std::lock_guard hold(shared().lock);
    old = std::move(shared().action);
    shared().action = std::move(action);
    shared().written.clear();
  }
  g_count.store(0, std::memory_order_relaxed);
  g_at.store(at, std::memory_order_relaxed);
  g_every.store(false, std::memory_order_relaxed);
  g_looks.store(calls == Calls::all, std::memory_order_relaxed);
  g_counting.store(true, std::memory_order_release);
}

void start_every(Action action, Calls calls) {
  start(0, std::move(action), calls);
  g_every.store(true, std::memory_order_relaxed);
}

long counted() noexcept { return g_count.load(std::memory_order_relaxed); }

void fail_this_call(int error) noexcept { t_fail = error; }

void stop() noexcept {
  g_counting.store(false, std::memory_order_release);
  const Own own;
  Action old;
  {
    const std::lock_guard hold(shared().lock);
    old = std::move(shared().action);
  }
}

namespace {

// The regular files below `folder` (a path ending without a separator) that
// the set holds, found without following links.
void find_written(const std::string& folder, const std::map<FileId, std::uint64_t>& kept,
                  std::vector<std::pair<std::string, std::uint64_t>>& found) {
  DIR* const listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat about;
    if (::lstat(path.c_str(), &about) != 0) continue;
    if (S_ISDIR(about.st_mode)) {
      find_written(path, kept, found);
    } else if (S_ISREG(about.st_mode)) {
      const auto written = kept.find(FileId{about.st_dev, about.st_ino});
      if (written != kept.end()) found.emplace_back(path, written->second);
    }
  }
  ::closedir(listing);
}

bool write_whole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = real_write.get()(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void die_as_power_cut(const std::filesystem::path& root, const std::filesystem::path& list) {
  t_own = true;  // for good: the process ends here
  g_dying.store(true, std::memory_order_release);
  try {
    std::map<FileId, std::uint64_t> kept;
    {
      const std::lock_guard hold(shared().lock);
      kept = shared().kept;
    }
    std::error_code error;
    std::string top = std::filesystem::absolute(root, error).lexically_normal().string();
    if (error) top = root.string();
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    if (top == "/") top.clear();  // the paths below are "/" and their names
    std::vector<std::pair<std::string, std::uint64_t>> found;
    find_written(top.empty() ? std::string("/") : top, kept, found);
    std::sort(found.begin(), found.end());
    std::string text;
    for (const auto& [path, length] : found) text += path + "\t" + std::to_string(length) + "\n";
    const int fd = real_open.get()(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !write_whole(fd, text)) {
      const std::string line =
          "korvex_testing::file_calls: the list " + list.string() + " can't be written: " + std::strerror(errno) + "\n";
      ::syscall(SYS_write, STDERR_FILENO, line.data(), line.size());
    }
    if (fd >= 0) ::close(fd);
  } catch (...) {
    const char line[] = "korvex_testing::file_calls: no memory to list the files a power cut takes back\n";
    ::syscall(SYS_write, STDERR_FILENO, line, sizeof line - 1);
  }
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

}  // namespace korvex_testing::file_calls

namespace fc = korvex_testing::file_calls;

// The C library's functions, in the order of the header's list.
extern "C" {

// Creating.

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (fc::takes_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!fc::watching()) return fc::real_open.get()(path, flags, mode);
  return fc::open_through("open", AT_FDCWD, path, flags, [&] { return fc::real_open.get()(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (fc::takes_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!fc::watching()) return fc::real_open64.get()(path, flags, mode);
  return fc::open_through("open64", AT_FDCWD, path, flags, [&] { return fc::real_open64.get()(path, flags, mode); });
}

int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (fc::takes_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!fc::watching()) return fc::real_openat.get()(folder, path, flags, mode);
  return fc::open_through("openat", folder, path, flags,
                          [&] { return fc::real_openat.get()(folder, path, flags, mode); });
}

int openat64(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (fc::takes_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (!fc::watching()) return fc::real_openat64.get()(folder, path, flags, mode);
  return fc::open_through("openat64", folder, path, flags,
                          [&] { return fc::real_openat64.get()(folder, path, flags, mode); });
}

int __open_2(const char* path, int flags) {
  if (!fc::watching()) return fc::real___open_2.get()(path, flags);
  return fc::open_through("__open_2", AT_FDCWD, path, flags, [&] { return fc::real___open_2.get()(path, flags); });
}

int __open64_2(const char* path, int flags) {
  if (!fc::watching()) return fc::real___open64_2.get()(path, flags);
  return fc::open_through("__open64_2", AT_FDCWD, path, flags, [&] { return fc::real___open64_2.get()(path, flags); });
}

int __openat_2(int folder, const char* path, int flags) {
  if (!fc::watching()) return fc::real___openat_2.get()(folder, path, flags);
  return fc::open_through("__openat_2", folder, path, flags,
                          [&] { return fc::real___openat_2.get()(folder, path, flags); });
}

int __openat64_2(int folder, const char* path, int flags) {
  if (!fc::watching()) return fc::real___openat64_2.get()(folder, path, flags);
  return fc::open_through("__openat64_2", folder, path, flags,
                          [&] { return fc::real___openat64_2.get()(folder, path, flags); });
}

int creat(const char* path, mode_t mode) {
  if (!fc::watching()) return fc::real_creat.get()(path, mode);
  return fc::open_through("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC,
                          [&] { return fc::real_creat.get()(path, mode); });
}

int creat64(const char* path, mode_t mode) {
  if (!fc::watching()) return fc::real_creat64.get()(path, mode);
  return fc::open_through("creat64", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC,
                          [&] { return fc::real_creat64.get()(path, mode); });
}

FILE* fopen(const char* path, const char* mode) {
  if (!fc::watching()) return fc::real_fopen.get()(path, mode);
  return fc::fopen_through("fopen", path, mode, [&] { return fc::real_fopen.get()(path, mode); });
}

FILE* fopen64(const char* path, const char* mode) {
  if (!fc::watching()) return fc::real_fopen64.get()(path, mode);
  return fc::fopen_through("fopen64", path, mode, [&] { return fc::real_fopen64.get()(path, mode); });
}

int mkdir(const char* path, mode_t mode) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"mkdir", fc::path_of(path)})) return fc::refused(error, -1);
  }
  return fc::real_mkdir.get()(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"mkdirat", fc::path_in(folder, path)})) return fc::refused(error, -1);
  }
  return fc::real_mkdirat.get()(folder, path, mode);
}

int link(const char* from, const char* to) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"link", fc::path_of(from), fc::path_of(to)})) return fc::refused(error, -1);
  }
  return fc::real_link.get()(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"linkat", fc::path_in(from_folder, from), fc::path_in(to_folder, to)}))
      return fc::refused(error, -1);
  }
  return fc::real_linkat.get()(from_folder, from, to_folder, to, flags);
}

int symlink(const char* target, const char* path) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"symlink", fc::path_of(path), fc::text(target)})) return fc::refused(error, -1);
  }
  return fc::real_symlink.get()(target, path);
}

int symlinkat(const char* target, int folder, const char* path) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"symlinkat", fc::path_in(folder, path), fc::text(target)}))
      return fc::refused(error, -1);
  }
  return fc::real_symlinkat.get()(target, folder, path);
}

// Writing.

ssize_t write(int fd, const void* bytes, size_t size) {
  if (!fc::watching()) return fc::real_write.get()(fd, bytes, size);
  return fc::write_through(fd, {"write", fc::descriptor(fd)}, [&] { return fc::real_write.get()(fd, bytes, size); });
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  if (!fc::watching()) return fc::real_pwrite.get()(fd, bytes, size, offset);
  return fc::write_through(fd, {"pwrite", fc::descriptor(fd)},
                           [&] { return fc::real_pwrite.get()(fd, bytes, size, offset); });
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
  if (!fc::watching()) return fc::real_pwrite64.get()(fd, bytes, size, offset);
  return fc::write_through(fd, {"pwrite64", fc::descriptor(fd)},
                           [&] { return fc::real_pwrite64.get()(fd, bytes, size, offset); });
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  if (!fc::watching()) return fc::real_writev.get()(fd, pieces, count);
  return fc::write_through(fd, {"writev", fc::descriptor(fd)},
                           [&] { return fc::real_writev.get()(fd, pieces, count); });
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  if (!fc::watching()) return fc::real_pwritev.get()(fd, pieces, count, offset);
  return fc::write_through(fd, {"pwritev", fc::descriptor(fd)},
                           [&] { return fc::real_pwritev.get()(fd, pieces, count, offset); });
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset) {
  if (!fc::watching()) return fc::real_pwritev64.get()(fd, pieces, count, offset);
  return fc::write_through(fd, {"pwritev64", fc::descriptor(fd)},
                           [&] { return fc::real_pwritev64.get()(fd, pieces, count, offset); });
}

ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  if (!fc::watching()) return fc::real_pwritev2.get()(fd, pieces, count, offset, flags);
  return fc::write_through(fd, {"pwritev2", fc::descriptor(fd)},
                           [&] { return fc::real_pwritev2.get()(fd, pieces, count, offset, flags); });
}

ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset, size_t size, unsigned int flags) {
  if (!fc::watching()) return fc::real_copy_file_range.get()(from, from_offset, to, to_offset, size, flags);
  return fc::write_through(to, {"copy_file_range", fc::descriptor(from), fc::descriptor(to)}, [&] {
    return fc::real_copy_file_range.get()(from, from_offset, to, to_offset, size, flags);
  });
}

ssize_t sendfile(int to, int from, off_t* from_offset, size_t size) noexcept {
  if (!fc::watching()) return fc::real_sendfile.get()(to, from, from_offset, size);
  return fc::write_through(to, {"sendfile", fc::descriptor(from), fc::descriptor(to)},
                           [&] { return fc::real_sendfile.get()(to, from, from_offset, size); });
}

ssize_t sendfile64(int to, int from, off64_t* from_offset, size_t size) noexcept {
  if (!fc::watching()) return fc::real_sendfile64.get()(to, from, from_offset, size);
  return fc::write_through(to, {"sendfile64", fc::descriptor(from), fc::descriptor(to)},
                           [&] { return fc::real_sendfile64.get()(to, from, from_offset, size); });
}

int ftruncate(int fd, off_t length) noexcept {
  if (!fc::watching()) return fc::real_ftruncate.get()(fd, length);
  return fc::resize_through(fd, "ftruncate", [&] { return fc::real_ftruncate.get()(fd, length); });
}

int ftruncate64(int fd, off64_t length) noexcept {
  if (!fc::watching()) return fc::real_ftruncate64.get()(fd, length);
  return fc::resize_through(fd, "ftruncate64", [&] { return fc::real_ftruncate64.get()(fd, length); });
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (!fc::watching()) return fc::real_fallocate.get()(fd, mode, offset, length);
  return fc::resize_through(fd, "fallocate", [&] { return fc::real_fallocate.get()(fd, mode, offset, length); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  if (!fc::watching()) return fc::real_fallocate64.get()(fd, mode, offset, length);
  return fc::resize_through(fd, "fallocate64", [&] { return fc::real_fallocate64.get()(fd, mode, offset, length); });
}

int truncate(const char* path, off_t length) noexcept {
  if (!fc::watching()) return fc::real_truncate.get()(path, length);
  if (const int error = fc::before({"truncate", fc::path_of(path)})) return fc::refused(error, -1);
  std::optional<std::uint64_t> was;
  {
    const fc::Own own;
    struct stat about;
    if (::stat(path, &about) == 0 && S_ISREG(about.st_mode)) was = static_cast<std::uint64_t>(about.st_size);
  }
  const int result = fc::real_truncate.get()(path, length);
  if (result == 0 && was)
    fc::after([&] {
      struct stat about;
      if (::stat(path, &about) == 0 && S_ISREG(about.st_mode)) fc::note_written({about.st_dev, about.st_ino}, *was);
    });
  return result;
}

int truncate64(const char* path, off64_t length) noexcept {
  if (!fc::watching()) return fc::real_truncate64.get()(path, length);
  if (const int error = fc::before({"truncate64", fc::path_of(path)})) return fc::refused(error, -1);
  std::optional<std::uint64_t> was;
  {
    const fc::Own own;
    struct stat about;
    if (::stat(path, &about) == 0 && S_ISREG(about.st_mode)) was = static_cast<std::uint64_t>(about.st_size);
  }
  const int result = fc::real_truncate64.get()(path, length);
  if (result == 0 && was)
    fc::after([&] {
      struct stat about;
      if (::stat(path, &about) == 0 && S_ISREG(about.st_mode)) fc::note_written({about.st_dev, about.st_ino}, *was);
    });
  return result;
}

// Syncing.

int fsync(int fd) {
  if (!fc::watching()) return fc::real_fsync.get()(fd);
  return fc::sync_through(fd, "fsync", [&] { return fc::real_fsync.get()(fd); });
}

int fdatasync(int fd) {
  if (!fc::watching()) return fc::real_fdatasync.get()(fd);
  return fc::sync_through(fd, "fdatasync", [&] { return fc::real_fdatasync.get()(fd); });
}

int syncfs(int fd) noexcept {
  if (!fc::watching()) return fc::real_syncfs.get()(fd);
  if (const int error = fc::before({"syncfs", fc::descriptor(fd)})) return fc::refused(error, -1);
  const int result = fc::real_syncfs.get()(fd);
  if (result == 0)
    fc::after([&] {
      struct stat about;
      if (::fstat(fd, &about) == 0) fc::note_device_synced(about.st_dev);
    });
  return result;
}

void sync() noexcept {
  if (!fc::watching()) return fc::real_sync.get()();
  if (fc::before({"sync"}) != 0) return;  // (sync has no way to fail)
  fc::real_sync.get()();
  fc::after([] { fc::note_all_synced(); });
}

// Renaming: a file renamed over another takes the place of that one's bytes.

int rename(const char* from, const char* to) noexcept {
  if (!fc::watching()) return fc::real_rename.get()(from, to);
  return fc::removal({"rename", fc::path_of(from), fc::path_of(to)}, AT_FDCWD, to,
                     [&] { return fc::real_rename.get()(from, to); });
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  if (!fc::watching()) return fc::real_renameat.get()(from_folder, from, to_folder, to);
  return fc::removal({"renameat", fc::path_in(from_folder, from), fc::path_in(to_folder, to)}, to_folder, to,
                     [&] { return fc::real_renameat.get()(from_folder, from, to_folder, to); });
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) noexcept {
  if (!fc::watching()) return fc::real_renameat2.get()(from_folder, from, to_folder, to, flags);
  const fc::Call call{"renameat2", fc::path_in(from_folder, from), fc::path_in(to_folder, to)};
  const auto make = [&] { return fc::real_renameat2.get()(from_folder, from, to_folder, to, flags); };
  // An exchange keeps both files.
  if ((flags & RENAME_EXCHANGE) != 0) {
    if (const int error = fc::before(call)) return fc::refused(error, -1);
    return make();
  }
  return fc::removal(call, to_folder, to, make);
}

// Removing.

int unlink(const char* path) noexcept {
  if (!fc::watching()) return fc::real_unlink.get()(path);
  return fc::removal({"unlink", fc::path_of(path)}, AT_FDCWD, path, [&] { return fc::real_unlink.get()(path); });
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  if (!fc::watching()) return fc::real_unlinkat.get()(folder, path, flags);
  return fc::removal({"unlinkat", fc::path_in(folder, path)}, folder, path,
                     [&] { return fc::real_unlinkat.get()(folder, path, flags); });
}

int rmdir(const char* path) noexcept {
  if (fc::watching()) {
    if (const int error = fc::before({"rmdir", fc::path_of(path)})) return fc::refused(error, -1);
  }
  return fc::real_rmdir.get()(path);
}

int remove(const char* path) noexcept {
  if (!fc::watching()) return fc::real_remove.get()(path);
  return fc::removal({"remove", fc::path_of(path)}, AT_FDCWD, path, [&] { return fc::real_remove.get()(path); });
}

// Looking at a file (the opens that only look are above, with the others).

int stat(const char* path, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real_stat.get()(path, about);
  return fc::look({"stat", fc::path_of(path)}, -1, [&] { return fc::real_stat.get()(path, about); });
}

int stat64(const char* path, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real_stat64.get()(path, about);
  return fc::look({"stat64", fc::path_of(path)}, -1, [&] { return fc::real_stat64.get()(path, about); });
}

int lstat(const char* path, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real_lstat.get()(path, about);
  return fc::look({"lstat", fc::path_of(path)}, -1, [&] { return fc::real_lstat.get()(path, about); });
}

int lstat64(const char* path, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real_lstat64.get()(path, about);
  return fc::look({"lstat64", fc::path_of(path)}, -1, [&] { return fc::real_lstat64.get()(path, about); });
}

int fstat(int fd, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real_fstat.get()(fd, about);
  return fc::look({"fstat", fc::descriptor(fd)}, -1, [&] { return fc::real_fstat.get()(fd, about); });
}

int fstat64(int fd, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real_fstat64.get()(fd, about);
  return fc::look({"fstat64", fc::descriptor(fd)}, -1, [&] { return fc::real_fstat64.get()(fd, about); });
}

int fstatat(int folder, const char* path, struct stat* about, int flags) noexcept {
  if (!fc::looking()) return fc::real_fstatat.get()(folder, path, about, flags);
  return fc::look({"fstatat", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real_fstatat.get()(folder, path, about, flags); });
}

int fstatat64(int folder, const char* path, struct stat64* about, int flags) noexcept {
  if (!fc::looking()) return fc::real_fstatat64.get()(folder, path, about, flags);
  return fc::look({"fstatat64", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real_fstatat64.get()(folder, path, about, flags); });
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* about) noexcept {
  if (!fc::looking()) return fc::real_statx.get()(folder, path, flags, mask, about);
  return fc::look({"statx", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real_statx.get()(folder, path, flags, mask, about); });
}

int __xstat(int version, const char* path, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real___xstat.get()(version, path, about);
  return fc::look({"__xstat", fc::path_of(path)}, -1, [&] { return fc::real___xstat.get()(version, path, about); });
}

int __xstat64(int version, const char* path, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real___xstat64.get()(version, path, about);
  return fc::look({"__xstat64", fc::path_of(path)}, -1, [&] { return fc::real___xstat64.get()(version, path, about); });
}

int __lxstat(int version, const char* path, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real___lxstat.get()(version, path, about);
  return fc::look({"__lxstat", fc::path_of(path)}, -1, [&] { return fc::real___lxstat.get()(version, path, about); });
}

int __lxstat64(int version, const char* path, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real___lxstat64.get()(version, path, about);
  return fc::look({"__lxstat64", fc::path_of(path)}, -1,
                  [&] { return fc::real___lxstat64.get()(version, path, about); });
}

int __fxstat(int version, int fd, struct stat* about) noexcept {
  if (!fc::looking()) return fc::real___fxstat.get()(version, fd, about);
  return fc::look({"__fxstat", fc::descriptor(fd)}, -1, [&] { return fc::real___fxstat.get()(version, fd, about); });
}

int __fxstat64(int version, int fd, struct stat64* about) noexcept {
  if (!fc::looking()) return fc::real___fxstat64.get()(version, fd, about);
  return fc::look({"__fxstat64", fc::descriptor(fd)}, -1,
                  [&] { return fc::real___fxstat64.get()(version, fd, about); });
}

int __fxstatat(int version, int folder, const char* path, struct stat* about, int flags) noexcept {
  if (!fc::looking()) return fc::real___fxstatat.get()(version, folder, path, about, flags);
  return fc::look({"__fxstatat", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real___fxstatat.get()(version, folder, path, about, flags); });
}

int __fxstatat64(int version, int folder, const char* path, struct stat64* about, int flags) noexcept {
  if (!fc::looking()) return fc::real___fxstatat64.get()(version, folder, path, about, flags);
  return fc::look({"__fxstatat64", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real___fxstatat64.get()(version, folder, path, about, flags); });
}

int access(const char* path, int how) noexcept {
  if (!fc::looking()) return fc::real_access.get()(path, how);
  return fc::look({"access", fc::path_of(path)}, -1, [&] { return fc::real_access.get()(path, how); });
}

int faccessat(int folder, const char* path, int how, int flags) noexcept {
  if (!fc::looking()) return fc::real_faccessat.get()(folder, path, how, flags);
  return fc::look({"faccessat", fc::path_in(folder, path)}, -1,
                  [&] { return fc::real_faccessat.get()(folder, path, how, flags); });
}

ssize_t readlink(const char* path, char* target, size_t size) noexcept {
  if (!fc::looking()) return fc::real_readlink.get()(path, target, size);
  return fc::look({"readlink", fc::path_of(path)}, ssize_t{-1},
                  [&] { return fc::real_readlink.get()(path, target, size); });
}

ssize_t readlinkat(int folder, const char* path, char* target, size_t size) noexcept {
  if (!fc::looking()) return fc::real_readlinkat.get()(folder, path, target, size);
  return fc::look({"readlinkat", fc::path_in(folder, path)}, ssize_t{-1},
                  [&] { return fc::real_readlinkat.get()(folder, path, target, size); });
}

ssize_t __readlink_chk(const char* path, char* target, size_t size, size_t room) noexcept {
  if (!fc::looking()) return fc::real___readlink_chk.get()(path, target, size, room);
  return fc::look({"__readlink_chk", fc::path_of(path)}, ssize_t{-1},
                  [&] { return fc::real___readlink_chk.get()(path, target, size, room); });
}

ssize_t __readlinkat_chk(int folder, const char* path, char* target, size_t size, size_t room) noexcept {
  if (!fc::looking()) return fc::real___readlinkat_chk.get()(folder, path, target, size, room);
  return fc::look({"__readlinkat_chk", fc::path_in(folder, path)}, ssize_t{-1},
                  [&] { return fc::real___readlinkat_chk.get()(folder, path, target, size, room); });
}

char* realpath(const char* path, char* resolved) noexcept {
  if (!fc::looking()) return fc::real_realpath.get()(path, resolved);
  return fc::look({"realpath", fc::path_of(path)}, static_cast<char*>(nullptr),
                  [&] { return fc::real_realpath.get()(path, resolved); });
}

char* __realpath_chk(const char* path, char* resolved, size_t room) noexcept {
  if (!fc::looking()) return fc::real___realpath_chk.get()(path, resolved, room);
  return fc::look({"__realpath_chk", fc::path_of(path)}, static_cast<char*>(nullptr),
                  [&] { return fc::real___realpath_chk.get()(path, resolved, room); });
}

// Listing a folder.

DIR* opendir(const char* path) {
  if (!fc::looking()) return fc::real_opendir.get()(path);
  return fc::look({"opendir", fc::path_of(path)}, static_cast<DIR*>(nullptr),
                  [&] { return fc::real_opendir.get()(path); });
}

DIR* fdopendir(int fd) {
  if (!fc::looking()) return fc::real_fdopendir.get()(fd);
  return fc::look({"fdopendir", fc::descriptor(fd)}, static_cast<DIR*>(nullptr),
                  [&] { return fc::real_fdopendir.get()(fd); });
}

// A listing that fails part-way ends with no entry and errno set, where its
// end leaves errno alone.
struct dirent* readdir(DIR* listing) {
  if (!fc::looking()) return fc::real_readdir.get()(listing);
  return fc::look({"readdir", fc::descriptor(::dirfd(listing))}, static_cast<struct dirent*>(nullptr),
                  [&] { return fc::real_readdir.get()(listing); });
}

struct dirent64* readdir64(DIR* listing) {
  if (!fc::looking()) return fc::real_readdir64.get()(listing);
  return fc::look({"readdir64", fc::descriptor(::dirfd(listing))}, static_cast<struct dirent64*>(nullptr),
                  [&] { return fc::real_readdir64.get()(listing); });
}

ssize_t getdents64(int fd, void* entries, size_t size) noexcept {
  if (!fc::looking()) return fc::real_getdents64.get()(fd, entries, size);
  return fc::look({"getdents64", fc::descriptor(fd)}, ssize_t{-1},
                  [&] { return fc::real_getdents64.get()(fd, entries, size); });
}

// Reading, from a regular file.

ssize_t read(int fd, void* bytes, size_t size) {
  if (!fc::looking()) return fc::real_read.get()(fd, bytes, size);
  return fc::read_through(fd, "read", [&] { return fc::real_read.get()(fd, bytes, size); });
}

ssize_t pread(int fd, void* bytes, size_t size, off_t offset) {
  if (!fc::looking()) return fc::real_pread.get()(fd, bytes, size, offset);
  return fc::read_through(fd, "pread", [&] { return fc::real_pread.get()(fd, bytes, size, offset); });
}

ssize_t pread64(int fd, void* bytes, size_t size, off64_t offset) {
  if (!fc::looking()) return fc::real_pread64.get()(fd, bytes, size, offset);
  return fc::read_through(fd, "pread64", [&] { return fc::real_pread64.get()(fd, bytes, size, offset); });
}

ssize_t readv(int fd, const struct iovec* pieces, int count) {
  if (!fc::looking()) return fc::real_readv.get()(fd, pieces, count);
  return fc::read_through(fd, "readv", [&] { return fc::real_readv.get()(fd, pieces, count); });
}

ssize_t preadv(int fd, const struct iovec* pieces, int count, off_t offset) {
  if (!fc::looking()) return fc::real_preadv.get()(fd, pieces, count, offset);
  return fc::read_through(fd, "preadv", [&] { return fc::real_preadv.get()(fd, pieces, count, offset); });
}

ssize_t preadv64(int fd, const struct iovec* pieces, int count, off64_t offset) {
  if (!fc::looking()) return fc::real_preadv64.get()(fd, pieces, count, offset);
  return fc::read_through(fd, "preadv64", [&] { return fc::real_preadv64.get()(fd, pieces, count, offset); });
}

ssize_t preadv2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  if (!fc::looking()) return fc::real_preadv2.get()(fd, pieces, count, offset, flags);
  return fc::read_through(fd, "preadv2", [&] { return fc::real_preadv2.get()(fd, pieces, count, offset, flags); });
}

ssize_t preadv64v2(int fd, const struct iovec* pieces, int count, off64_t offset, int flags) {
  if (!fc::looking()) return fc::real_preadv64v2.get()(fd, pieces, count, offset, flags);
  return fc::read_through(fd, "preadv64v2",
                          [&] { return fc::real_preadv64v2.get()(fd, pieces, count, offset, flags); });
}

ssize_t __read_chk(int fd, void* bytes, size_t size, size_t room) {
  if (!fc::looking()) return fc::real___read_chk.get()(fd, bytes, size, room);
  return fc::read_through(fd, "__read_chk", [&] { return fc::real___read_chk.get()(fd, bytes, size, room); });
}

ssize_t __pread_chk(int fd, void* bytes, size_t size, off_t offset, size_t room) {
  if (!fc::looking()) return fc::real___pread_chk.get()(fd, bytes, size, offset, room);
  return fc::read_through(fd, "__pread_chk", [&] { return fc::real___pread_chk.get()(fd, bytes, size, offset, room); });
}

ssize_t __pread64_chk(int fd, void* bytes, size_t size, off64_t offset, size_t room) {
  if (!fc::looking()) return fc::real___pread64_chk.get()(fd, bytes, size, offset, room);
  return fc::read_through(fd, "__pread64_chk",
                          [&] { return fc::real___pread64_chk.get()(fd, bytes, size, offset, room); });
}

}  // extern "C"
