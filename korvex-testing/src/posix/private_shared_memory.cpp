// Each test program that hosts views gets shared-memory names of its own: a
// private mount namespace with a fresh /dev/shm, so that the host's fixed
// discovery name meets no other test program's, and whatever a failing test
// leaves there goes when the program ends.
//
// Root gets the mount namespace directly. Anyone else first enters a user
// namespace of their own (mapped to their own user and group), in which they
// may mount; children started later inherit both namespaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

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

bool private_shm() {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (!enter_user_namespace() || ::unshare(CLONE_NEWNS) != 0) return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=512m") == 0;
}

class PrivateSharedMemory : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!private_shm())
      std::fprintf(stderr, "note: no private /dev/shm (%s); tests share the machine's names\n", std::strerror(errno));
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new PrivateSharedMemory);

}  // namespace
