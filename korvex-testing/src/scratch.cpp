// Scratch folders under the temporary folder, one name per call: the clock
// tells runs apart, a counter the calls of one run.
#include "korvex/testing/scratch.hpp"

#include <atomic>
#include <chrono>

namespace korvex_testing {

std::filesystem::path scratch_folder(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const auto run = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("korvex-tests-" + std::to_string(run) + "-" + std::to_string(counter++)) / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace korvex_testing
