// Windows mounts no file system of a process's own: tests that need a small
// disk skip with the reason.
#include "korvex/testing/small_disk.hpp"

namespace korvex_testing {

namespace {

korvex::Err<std::string> none() { return korvex::Err{std::string("Windows mounts no disk of a test's own here")}; }

}  // namespace

korvex::Result<void, std::string> own_mounts() { return none(); }
korvex::Result<void, std::string> small_disk(const std::filesystem::path&, std::uint64_t) { return none(); }
korvex::Result<void, std::string> leave_room(const std::filesystem::path&, std::uint64_t) { return none(); }
korvex::Result<std::uint64_t, std::string> free_bytes(const std::filesystem::path&) { return none(); }

}  // namespace korvex_testing
