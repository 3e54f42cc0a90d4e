// Each test program that hosts views gets shared-memory names of its own: a
// private mount namespace with a fresh /dev/shm, so that the host's fixed
// discovery name meets no other test program's, and whatever a failing test
// leaves there goes when the program ends.
//
// Root gets the mount namespace directly. Anyone else first enters a user
// namespace of their own (mapped to their own user and group), in which they
// may mount (small_disk.hpp's own_mounts); children started later inherit
// both namespaces.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "korvex/testing/small_disk.hpp"

namespace {

// Why /dev/shm couldn't be made the program's own, if it couldn't.
std::string private_shm() {
  auto own = korvex_testing::own_mounts();
  if (!own) return own.error();
  if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=512m") != 0) return std::strerror(errno);
  return {};
}

class PrivateSharedMemory : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const std::string why = private_shm(); !why.empty())
      std::fprintf(stderr, "note: no private /dev/shm (%s); tests share the machine's names\n", why.c_str());
  }
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new PrivateSharedMemory);

}  // namespace
