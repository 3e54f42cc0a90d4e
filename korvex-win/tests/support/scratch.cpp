/*
 * Builds an empty scratch folder under the system's temporary folder. A steady-clock reading and a
 * counter in the path keep repeated calls and separate processes apart, even when they pass the
 * same name.
 */
#include "support/child.hpp"

#include <atomic>

namespace korvex_win::testing {

std::filesystem::path scratch_folder(const std::string& name) {
  // Atomic, so calls from several threads still get different numbers within one process.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("korvex-win-tests-" + std::to_string(static_cast<unsigned long>(
                                                            std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007)) +
                                  "-" + std::to_string(counter++)) /
                                 name;
  // Clears leftovers from an earlier run whose path happened to match, so the folder starts out
  // empty.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace korvex_win::testing
