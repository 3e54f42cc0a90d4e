// A disk of a test's own, as small as it needs to fill it: a file system of
// a chosen size mounted at an empty folder, in a mount namespace of the
// process's own (which the programs it starts after share, and nothing else
// sees), gone with the process. Linux only: tests that need it skip with the
// reason where the system can't make one.
//
//   auto disk = korvex_testing::small_disk(root, 64 << 20);
//   if (!disk) return skip(disk.error());
//   ...  // fill what the test needs first, then leave only so much room:
//   korvex_testing::leave_room(root, 1 << 20);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "korvex/result.hpp"

namespace korvex_testing {

// Gives the process mount points of its own: a mount namespace (first a
// user namespace of its own mapped to its own user and group, for one that
// isn't root), every mount in it private. The process must not have started
// a thread yet.
korvex::Result<void, std::string> own_mounts();

// Mounts a file system in memory of `bytes` at `folder` (which must stand,
// empty) in mount points of the process's own (own_mounts).
korvex::Result<void, std::string> small_disk(const std::filesystem::path& folder, std::uint64_t bytes);

// Resizes the small disk at `folder` so that `bytes` are free on it beside
// what it holds now.
korvex::Result<void, std::string> leave_room(const std::filesystem::path& folder, std::uint64_t bytes);

// The bytes free on the disk that holds `folder`.
korvex::Result<std::uint64_t, std::string> free_bytes(const std::filesystem::path& folder);

}  // namespace korvex_testing
