// Windows: no pipe, device or socket can stand at a name of a test's folder
// (named pipes live in their own namespace, devices are the system's), so the
// tests that need one skip.
#include "korvex/testing/special_files.hpp"

namespace korvex_testing {

namespace {

constexpr const char* NONE_ON_WINDOWS = ": Windows makes no pipe, device or socket at a name of a folder";

korvex::Err<std::string> none(const std::filesystem::path& path) {
  return korvex::Err{path.string() + NONE_ON_WINDOWS};
}

}  // namespace

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path) { return none(path); }

korvex::Result<void, std::string> make_device(const std::filesystem::path& path) { return none(path); }

korvex::Result<void, std::string> make_unopenable_device(const std::filesystem::path& path) { return none(path); }

korvex::Result<void, std::string> make_socket(const std::filesystem::path& path) { return none(path); }

korvex::Result<WaitingPipe, std::string> WaitingPipe::make(const std::filesystem::path& path, Writer) {
  return none(path);
}

bool WaitingPipe::returns_unaided(const std::function<void()>& call, std::chrono::milliseconds) {
  call();
  return true;
}

WaitingPipe::~WaitingPipe() = default;

}  // namespace korvex_testing
