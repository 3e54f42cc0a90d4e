// Linux: a mount namespace of the process's own (entered through a user
// namespace by anyone but root) and a tmpfs of a chosen size in it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "korvex/base/system.hpp"
#include "korvex/testing/small_disk.hpp"

namespace korvex_testing {

namespace {

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

// A user namespace in which this process may mount, with the same user and
// group ids inside as outside.
bool enter_user_namespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  // Groups can't be mapped until setgroups is denied; its file is missing on
  // old kernels, which need no such step.
  write_file("/proc/self/setgroups", "deny");
  return write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

korvex::Err<std::string> failed(std::string_view what) {
  return korvex::Err{std::string(what) + ": " + korvex_base::system::errno_text(errno)};
}

std::string tmpfs_size(std::uint64_t bytes) { return "size=" + std::to_string(bytes); }

}  // namespace

korvex::Result<void, std::string> own_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (!enter_user_namespace()) return failed("no user namespace of the process's own");
    if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace of the process's own");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mounts not made private");
  return korvex::ok();
}

korvex::Result<void, std::string> small_disk(const std::filesystem::path& folder, std::uint64_t bytes) {
  if (auto own = own_mounts(); !own) return own;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, tmpfs_size(bytes).c_str()) != 0) {
    return failed("no small disk mounted at " + folder.string());
  }
  return korvex::ok();
}

korvex::Result<void, std::string> leave_room(const std::filesystem::path& folder, std::uint64_t bytes) {
  struct statvfs about {};
  if (::statvfs(folder.c_str(), &about) != 0) return failed("no size of the disk at " + folder.string());
  const std::uint64_t used = (about.f_blocks - about.f_bfree) * about.f_frsize;
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, tmpfs_size(used + bytes).c_str()) !=
      0) {
    return failed("the disk at " + folder.string() + " not resized");
  }
  return korvex::ok();
}

korvex::Result<std::uint64_t, std::string> free_bytes(const std::filesystem::path& folder) {
  struct statvfs about {};
  if (::statvfs(folder.c_str(), &about) != 0) return failed("no size of the disk at " + folder.string());
  return std::uint64_t{about.f_bavail} * about.f_frsize;
}

}  // namespace korvex_testing
