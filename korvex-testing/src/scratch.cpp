// Scratch folders under the temporary folder, one name per call: the clock
// tells runs apart, a counter the calls of one run. The folders a test
// program made are removed when it exits (by the process that made them, not
// by a forked child), so that runs don't pile up in the temporary folder.
#include "korvex/testing/scratch.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

#include "korvex/base/system.hpp"

namespace korvex_testing {

namespace {

class MadeFolders {
 public:
  void add(std::filesystem::path folder) {
    const std::lock_guard hold(lock_);
    folders_.push_back(std::move(folder));
  }

  ~MadeFolders() {
    if (korvex_base::system::current_process_id() != owner_) return;
    for (const std::filesystem::path& folder : folders_) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

 private:
  const std::uint32_t owner_ = korvex_base::system::current_process_id();
  std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
};

MadeFolders& made_folders() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

std::filesystem::path scratch_folder(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const auto run = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  const std::filesystem::path top = std::filesystem::temp_directory_path() /
                                    ("korvex-tests-" + std::to_string(run) + "-" + std::to_string(counter++));
  std::filesystem::path folder = top / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  made_folders().add(top);
  return folder;
}

}  // namespace korvex_testing
