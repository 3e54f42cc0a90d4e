// The router's setup folder: the setup root made and opened as the caller
// names it, the router's folder opened from it without following a link, its
// lock taken through the opened folder; a run that recorded nothing removes
// both again, and an undo that put everything back removes what the folder
// holds but what was set aside there, tree by tree through opened folders.
#include "setup/folder.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/undo.hpp"
#include "setup/trust.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace fs = std::filesystem;

korvex::Result<std::optional<SetupFolder>, std::string> SetupFolder::open(const fs::path& path,
                                                                          std::string_view router_id, bool make) {
  using Opened = std::optional<SetupFolder>;
  const fs::path root_path = path.parent_path();
  const fs::path name = path.filename();
  if (make) {
    std::error_code error;
    fs::create_directories(root_path, error);
    if (error) return korvex::Err{files::path_error(root_path, error.message())};
  }
  auto root = files::ConfinedFolder::open_root(root_path);
  if (!root) {
    if (!make && root.error().kind == files::ConfinedError::Kind::missing) return Opened();
    return korvex::Err{files::confined_error_text(root.error())};
  }
  if (auto linked = refuse_linked_setup_folder(*root, name, router_id); !linked) return korvex::Err{linked.error()};
  if (make) {
    auto made = root->make_folder(name);
    if (!made && made.error().kind != files::ConfinedError::Kind::exists) {
      return korvex::Err{files::confined_error_text(made.error())};
    }
  }
  auto folder = root->open(name);
  if (!folder) {
    if (!make && folder.error().kind == files::ConfinedError::Kind::missing) return Opened();
    return korvex::Err{files::confined_error_text(folder.error())};
  }
  auto lock = folder->try_lock(fs::path(LOCK_FILE));
  if (!lock) {
    if (lock.error().kind == files::ConfinedError::Kind::held) return korvex::Err{fmt::format(SETUP_BUSY, router_id)};
    return korvex::Err{files::confined_error_text(lock.error())};
  }
  return Opened(SetupFolder(std::move(*root), std::move(*folder), std::move(*lock)));
}

void SetupFolder::let_go() {
  if (!folder_) return;
  const fs::path name = folder_->path().filename();
  folder_.reset();                  // Windows removes no folder that is held
  (void)root_.remove_folder(name);  // only when empty, and never a link put in its place
}

void SetupFolder::forget_folder() {
  lock_.remove_and_release();
  let_go();
}

std::vector<std::string> SetupFolder::remove_folder() {
  std::vector<std::string> left;
  if (!folder_) return left;
  const auto removed = [&](const fs::path& name) {
    auto gone = folder_->remove_tree(name);
    if (!gone) {
      left.push_back(fmt::format(LEFT_IN_SETUP_FOLDER, files::path_text(folder_->path() / name),
                                 files::confined_error_text(gone.error())));
    }
    return bool(gone);
  };
  // A journal that stays keeps its backups, so that another undo can do
  // what it records.
  if (removed(fs::path(JOURNAL_FILE))) {
    if (auto entries = folder_->list()) {
      for (const files::FolderEntry& entry : *entries) {
        const std::string name = files::path_text(entry.name);
        if (name == LOCK_FILE || name.find(files::REFUSED_MARK) != std::string::npos) continue;
        (void)removed(entry.name);
      }
    } else {
      left.push_back(fmt::format(LEFT_IN_SETUP_FOLDER, files::path_text(folder_->path()),
                                 files::confined_error_text(entries.error())));
    }
  }
  lock_.remove_and_release();
  let_go();
  return left;
}

}  // namespace korvex_core::setup
