// The lock a setup run or undo holds in the router's setup folder, so that
// two of them never rewrite the same journal at once. The system gives it
// back when the process ends in any way.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

inline constexpr std::string_view LOCK_FILE = "lock";
inline constexpr std::string_view SETUP_BUSY =
    "Korvex is already setting up or undoing `{}` (is another Korvex still running?)";

class SetupLock {
 public:
  explicit SetupLock(korvex_platform::files::FileLock lock, std::filesystem::path folder)
      : lock_(std::move(lock)), folder_(std::move(folder)) {}
  // Gives the lock back and removes the lock file and the folder, when the
  // folder holds nothing else (a run that recorded nothing leaves no trace).
  void forget_folder();
  // Removes the lock file as it gives the lock back, then everything in the
  // folder but what was set aside there (a refused journal and its backups,
  // kept for the player), then the folder when that left it empty.
  void remove_folder();

 private:
  korvex_platform::files::FileLock lock_;
  std::filesystem::path folder_;
};

// Creates the folder when missing and takes its lock. Errors: SETUP_BUSY with
// the router id, or "{path}: {why}".
korvex::Result<SetupLock, std::string> lock_setup_folder(const std::filesystem::path& folder,
                                                         std::string_view router_id);

}  // namespace korvex_core::setup
