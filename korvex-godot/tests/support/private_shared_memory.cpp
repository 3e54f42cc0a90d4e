// Each test program that hosts views gets shared-memory names of its own: a
// private mount namespace with a fresh /dev/shm, so that the host's fixed
// discovery name meets no other test program's.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>

namespace {

class PrivateSharedMemory : public ::testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=512m") != 0)
      std::fprintf(stderr, "note: no private /dev/shm; tests share the machine's names\n");
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new PrivateSharedMemory);

}  // namespace
