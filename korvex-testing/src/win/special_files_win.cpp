// Windows: no pipe or device can stand at a name of a test's folder (named
// pipes live in their own namespace, devices are the system's), so the tests
// that need one skip.
#include "korvex/testing/special_files.hpp"

namespace korvex_testing {

namespace {

constexpr const char* NONE_ON_WINDOWS = ": Windows makes no pipe or device at a name of a folder";

}  // namespace

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path) {
  return korvex::Err{path.string() + NONE_ON_WINDOWS};
}

korvex::Result<void, std::string> make_device(const std::filesystem::path& path) {
  return korvex::Err{path.string() + NONE_ON_WINDOWS};
}

}  // namespace korvex_testing
