// SharedMemory on POSIX systems: shm_open and mmap, made to behave like a
// Windows file mapping (see shm.hpp for the rules and the creator lock).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "korvex/base/system.hpp"
#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_protocol {
namespace {

constexpr const char* CREATE_LOCK = "/korvex.create-lock";

ProtocolError system_error(const char* call, int err) {
  SystemError error;
  error.code = static_cast<std::uint32_t>(err);
  error.description = korvex_base::system::errno_text(err) + " (errno " + std::to_string(err) + ")";
  return protocol_error::Windows{call, std::move(error)};
}

// Serialises creators of this user's mappings for the few calls of a create.
class CreateLock {
 public:
  CreateLock() {
    fd_ = shm_open(CREATE_LOCK, O_RDWR | O_CREAT, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~CreateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  CreateLock(const CreateLock&) = delete;
  CreateLock& operator=(const CreateLock&) = delete;

 private:
  int fd_ = -1;
};

bool has_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

// An existing object whose creator no longer holds its lock is an orphan.
bool is_orphan(const std::string& posix_name) {
  const int probe = shm_open(posix_name.c_str(), O_RDWR, 0);
  if (probe < 0) return false;
  const bool orphan = flock(probe, LOCK_EX | LOCK_NB) == 0;
  ::close(probe);
  return orphan;
}

}  // namespace

korvex::Result<SharedMemory, ProtocolError> SharedMemory::create(std::string_view name, std::uint64_t size) {
  if (has_nul(name)) return fail(system_error("shm_open", EINVAL));
  const std::string posix_name = names::posix_object_name(name);
  if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(system_error("ftruncate", EINVAL));
  }

  int fd = -1;
  {
    CreateLock lock;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      fd = shm_open(posix_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) break;
      const int err = errno;
      if (err != EEXIST) return fail(system_error("shm_open", err));
      if (attempt > 0 || !is_orphan(posix_name)) {
        return fail(protocol_error::AlreadyExists{std::string(name)});
      }
      shm_unlink(posix_name.c_str());
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const int err = errno;
      shm_unlink(posix_name.c_str());
      ::close(fd);
      return fail(system_error("ftruncate", err));
    }
  }

  auto mapped = map(fd, name, size, true);
  if (!mapped) shm_unlink(posix_name.c_str());
  return mapped;
}

korvex::Result<SharedMemory, ProtocolError> SharedMemory::open(std::string_view name) {
  if (has_nul(name)) return fail(system_error("shm_open", EINVAL));
  const std::string posix_name = names::posix_object_name(name);
  const int fd = shm_open(posix_name.c_str(), O_RDWR, 0);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return fail(protocol_error::NotFound{std::string(name)});
    return fail(system_error("shm_open", err));
  }
  return map(fd, name, 0, false);
}

korvex::Result<SharedMemory, ProtocolError> SharedMemory::map(std::intptr_t handle, std::string_view name,
                                                              std::uint64_t size, bool creator) {
  // The peer can cut any mapping short: its guard is in place before the first view.
  guard_detail::install();
  const int fd = static_cast<int>(handle);
  if (size == 0) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(system_error("fstat", err));
    }
    size = info.st_size > 0 ? round_up_to_pages(static_cast<std::uint64_t>(info.st_size)) : 0;
    if (size == 0) {
      // Nothing to map (an object not sized yet): the size is reported as 0
      // and every reader's size check refuses it.
      return SharedMemory(std::string(name), fd, nullptr, 0, creator);
    }
  }
  void* view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return fail(system_error("mmap", err));
  }
  return SharedMemory(std::string(name), fd, static_cast<std::uint8_t*>(view), size, creator);
}

void SharedMemory::close() noexcept {
  if (view_ != nullptr) munmap(view_, static_cast<std::size_t>(size_));
  if (creator_) shm_unlink(names::posix_object_name(name_).c_str());
  if (handle_ != NO_HANDLE) ::close(static_cast<int>(handle_));
  view_ = nullptr;
  size_ = 0;
  handle_ = NO_HANDLE;
  creator_ = false;
  broken_ = false;
}

}  // namespace korvex_protocol
