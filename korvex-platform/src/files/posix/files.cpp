// Linux: the calls of files, from the environment, the user data folder,
// the home folder and the system's error texts to whole-file writes and reads
// (a temporary file, then a rename), line appends and lock files.
#include "korvex/base/system.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/platform/fail.hpp"
#include "bounded_buffer.hpp"
#include "files/file_calls.hpp"
#include "files/posix/plain_open.hpp"
#include "files/posix/write_all.hpp"
#include "korvex/platform/files/regular_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace korvex_platform::platform {

std::optional<std::string> environment(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!korvex_base::utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::string path_text(const std::filesystem::path& path) { return korvex_base::utf8::lossy(path.native()); }

// (Every character as it is: the system's names tell letter case apart.)
std::string file_key(std::string_view path_text) { return std::string(path_text); }

std::optional<std::filesystem::path> user_data_folder() {
  if (auto local = environment("LOCALAPPDATA")) return std::filesystem::path(*local) / "Korvex";
  if (auto data = environment("XDG_DATA_HOME")) return std::filesystem::path(*data) / "Korvex";
  if (auto home = environment("HOME")) return std::filesystem::path(*home) / ".local" / "share" / "Korvex";
  return std::nullopt;
}

std::vector<std::filesystem::path> home_folders() {
  std::vector<std::filesystem::path> homes;
  if (auto home = environment("HOME")) homes.emplace_back(*home);
  // The password database's, which a changed $HOME doesn't move.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : std::size_t{16384});
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    std::filesystem::path recorded(found->pw_dir);
    if (homes.empty() || homes.front() != recorded) homes.push_back(std::move(recorded));
  }
  return homes;
}

korvex::Result<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return korvex::Err{os_error_text(static_cast<std::uint32_t>(errno))};
  std::filesystem::path resolved(real);
  std::free(real);
  return resolved;
}

std::string os_error_text(std::uint32_t error) {
  return korvex_base::system::errno_text(static_cast<int>(error)) + " (os error " + std::to_string(error) + ")";
}

namespace {

constexpr int TEMPORARY_ATTEMPTS = 16;

// Writes `bytes` to a fresh temporary file beside `path` with `mode`, flushed
// to disk when `flush`; gives its path.
korvex::Result<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& path,
                                                                   std::string_view bytes, mode_t mode,
                                                                   bool flush = true) {
  // A name taken already (left by an earlier process that had this one's id)
  // gives way to the next.
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    temporary = path;
    temporary += temporary_suffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return korvex::Err{os_error_text(errno)};
  bool written = posix::write_all(fd, bytes) && (!flush || ::fsync(fd) == 0);
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return korvex::Err{os_error_text(error)};
  }
  return temporary;
}

}  // namespace

namespace {
korvex::Result<void, std::string> write_and_rename(const std::filesystem::path& path, std::string_view bytes,
                                                   bool flush) {
  if (flush) remove_stale_temporaries(path);
  auto temporary = write_temporary(path, bytes, 0644, flush);
  if (!temporary) return fail(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary->c_str());
    return fail(os_error_text(error));
  }
  return korvex::ok();
}
}  // namespace

korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_rename(path, bytes, true);
}

korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_rename(path, bytes, false);
}

korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes) {
  if (auto written = write_whole(path, bytes); !written) return written;
  // The rename is an entry of the folder: it lasts once the folder is synced.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return fail(os_error_text(error));
  return korvex::ok();
}

korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes) {
  remove_stale_temporaries(path);
  auto temporary = write_temporary(path, bytes, 0600);
  if (!temporary) return fail(temporary.error());
  // A hard link is made only where nothing stands, so nothing is replaced.
  const int linked = ::link(temporary->c_str(), path.c_str());
  const int error = errno;
  ::unlink(temporary->c_str());
  if (linked != 0) return fail(os_error_text(error));
  return korvex::ok();
}

bool names_a_device(const std::filesystem::path&) { return false; }

korvex::Result<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path,
                                                                   std::uint64_t most) {
  // Only a plain file, told apart before it is opened (a pipe's read would
  // wait for good, a device's never end) and again on what was opened.
  auto opened = posix::open_plain(AT_FDCWD, path.c_str(), posix::Links::follow);
  if (!opened) {
    switch (opened.error().kind) {
      case posix::PlainRefusal::Kind::not_plain:
      case posix::PlainRefusal::Kind::link: return fail(std::string(files::NOT_PLAIN_FILE));
      case posix::PlainRefusal::Kind::folder: return fail(os_error_text(EISDIR));
      case posix::PlainRefusal::Kind::failed: break;
    }
    return fail(os_error_text(static_cast<std::uint32_t>(opened.error().error)));
  }
  const int fd = opened->fd;
  // A file already over the limit is refused unread.
  if (static_cast<std::uint64_t>(opened->info.st_size) > most) {
    ::close(fd);
    return std::optional<std::string>();
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(os_error_text(error));
    }
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > most - bytes.size()) {
      ::close(fd);
      return std::optional<std::string>();
    }
    reserve_within(bytes, static_cast<std::size_t>(n), most);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

korvex::Result<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  return korvex::ok();
}

korvex::Result<void, files::AppendFailure> append_line(const std::filesystem::path& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return korvex::Err{files::AppendFailure{true, os_error_text(errno)}};
  std::string bytes;
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
    bytes = "\n";
  }
  bytes.append(line);
  const bool written = posix::write_all(fd, bytes);
  const int error = errno;
  ::close(fd);
  if (!written) return korvex::Err{files::AppendFailure{false, os_error_text(error)}};
  return korvex::ok();
}

korvex::Result<std::intptr_t, std::pair<bool, std::string>> lock_file(const std::filesystem::path& path, bool exclusive,
                                                                      bool wait) {
  const auto refused = [](bool held, int error) {
    return korvex::Err<std::pair<bool, std::string>>{{held, os_error_text(static_cast<std::uint32_t>(error))}};
  };
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  // The file may be removed by its holder as it finishes: a lock on a name
  // that no longer leads to the locked file is taken again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // another user's lock file
    if (fd < 0) return refused(false, errno);
    int locked = ::flock(fd, operation);
    while (locked != 0 && errno == EINTR) locked = ::flock(fd, operation);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      return refused(error == EWOULDBLOCK, error);
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return static_cast<std::intptr_t>(fd);
    }
    ::close(fd);
  }
  return refused(true, EWOULDBLOCK);
}

void close_handle(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

// Removed while still held: a taker that gets the lock afterwards finds the
// name gone or leading to another file, and takes that one instead.
void unlock_and_remove_file(std::intptr_t handle, const std::filesystem::path& path) noexcept {
  ::unlink(path.c_str());
  ::close(static_cast<int>(handle));
}

}  // namespace korvex_platform::platform
