// The setup folder's lock: the folder is made, its lock file taken through
// the platform's FileLock, and a run that recorded nothing removes both again;
// an undo that put everything back removes what the folder holds but what
// was set aside there.
#include "setup/lock.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

void SetupLock::forget_folder() {
  lock_.remove_and_release();
  std::error_code ignored;
  std::filesystem::remove(folder_, ignored);  // only when empty
}

void SetupLock::remove_folder() {
  lock_.remove_and_release();
  std::error_code ignored;
  std::vector<std::filesystem::path> gone;
  for (auto entry = std::filesystem::directory_iterator(folder_, ignored);
       entry != std::filesystem::directory_iterator(); entry.increment(ignored)) {
    if (files::path_text(entry->path().filename()).find(files::REFUSED_MARK) == std::string::npos)
      gone.push_back(entry->path());
  }
  for (const std::filesystem::path& path : gone) std::filesystem::remove_all(path, ignored);  // links not followed
  std::filesystem::remove(folder_, ignored);                                                  // only when empty
}

korvex::Result<SetupLock, std::string> lock_setup_folder(const std::filesystem::path& folder,
                                                         std::string_view router_id) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return korvex::Err{files::path_error(folder, error.message())};
  auto lock = korvex_platform::files::FileLock::try_take(folder / LOCK_FILE);
  if (!lock && lock.error().held) return korvex::Err{fmt::format(SETUP_BUSY, router_id)};
  if (!lock) return korvex::Err{files::path_error(folder / LOCK_FILE, lock.error().text)};
  return SetupLock(std::move(*lock), folder);
}

}  // namespace korvex_core::setup
