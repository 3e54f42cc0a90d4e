// A removal as one transaction: journal, files, emptied folders, record.
#include "content/removal.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "content/installed_text.hpp"
#include "content/journal.hpp"
#include "content/own_folders.hpp"
#include "content/rooted_folders.hpp"
#include "content/stamps.hpp"
#include "content/take_out.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

void remove_empty_folders(const fs::path& folder) {
  const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  auto parent = files::ConfinedFolder::open_root(above);
  if (parent) (void)prune_empty_folders(*parent, folder.filename());
}

korvex::Result<MessageLines, std::string> uninstall_locked(std::string_view package_id, const ContentDirs& dirs,
                                                           const BeforeChange& before_change) {
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  const auto found =
      std::find_if(entries->begin(), entries->end(), [&](const Installed& entry) { return entry.id == package_id; });
  if (found == entries->end()) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  auto before_digest = record_digest(dirs.record);
  if (!before_digest) return korvex::Err{std::move(before_digest).error()};
  const Installed removed = std::move(*found);
  entries->erase(found);

  RootedFolders folders(content_roots(dirs));
  auto taken = take_out(dirs, removed, *entries, {}, folders);
  if (!taken) return korvex::Err{std::move(taken).error()};
  const std::vector<Recorded>& recorded = taken->recorded;
  const std::vector<bool>& goes = taken->looked_at;

  MessageLines lines;
  Pending pending;
  pending.operation = std::string(REMOVING);
  pending.package = std::string(package_id);
  pending.before = std::move(*before_digest);
  pending.roots = content_roots(dirs);
  for (const TakingOut::Owned& item : taken->owned) {
    if (item.needer != nullptr) {
      lines.push_back(format(KEPT_NEEDED, item.text, item.needer->name));
      continue;
    }
    std::vector<std::string> changed;
    for (std::size_t index : item.files) {
      const Recorded& file = recorded[index];
      if (file.state == Recorded::State::changed) changed.push_back(*file.text);
      if (file.state == Recorded::State::unchanged) {
        pending.file.push_back(PendingFile{file.path, removed.files.at(*file.text), {}});
      }
    }
    if (item.item.kind == ItemKind::router || item.item.kind == ItemKind::addon) {
      if (auto destination = item_path(dirs, item.item)) pending.folders.push_back(std::move(*destination));
    }
    if (changed.empty()) {
      lines.push_back(format(REMOVED, item.text));
    } else {
      std::string kept;
      for (const std::string& path : changed) kept += (kept.empty() ? "" : ", ") + path;
      lines.push_back(format(REMOVED_KEPT_CHANGED, item.text, kept));
    }
  }
  pending.record = Record{*entries}.to_toml();

  // The removal itself: journal, files, emptied folders, record. (A test's
  // hook is called by one thread at a time.)
  std::mutex hooked;
  const auto hook = [&] {
    const std::lock_guard held(hooked);
    before(before_change);
  };
  hook();
  if (auto begun = begin(dirs.record, pending); !begun) return korvex::Err{begun.error()};
  // Spread over the cores for a big package: files in different folders go
  // at the same time.
  std::vector<const Recorded*> deleted;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (goes[i] && recorded[i].state == Recorded::State::unchanged) deleted.push_back(&recorded[i]);
  }
  std::mutex failing;
  std::optional<files::ConfinedError> failure;
  std::atomic<bool> failed{false};
  korvex_base::parallel_for(deleted.size(), korvex_base::worker_count(deleted.size(), FILES_PER_WORKER),
                            [&](std::size_t index, std::size_t) {
                              if (failed.load()) return;
                              const Recorded& file = *deleted[index];
                              hook();
                              auto removed_file = file.folder->remove_file(file.name);
                              if (removed_file) return;
                              const std::lock_guard held(failing);
                              if (!failure) failure = removed_file.error();
                              failed.store(true);
                            });
  if (failure) {
    // The package stays listed; what was deleted stays deleted.
    (void)finish(dirs.record);
    return confined_failure(*failure);
  }
  folders.forget();
  std::vector<std::optional<fs::path>> too_deep(pending.folders.size());
  korvex_base::parallel_for(pending.folders.size(),
                            korvex_base::worker_count(pending.folders.size(), FOLDERS_PER_WORKER),
                            [&](std::size_t index, std::size_t) {
                              auto split = folders.split(pending.folders[index]);
                              if (!split || split->second.empty()) return;
                              auto parent = files::ConfinedFolder::open_root(split->first);
                              if (!parent) return;
                              auto holder = parent->open(split->second.parent_path());
                              if (!holder) return;
                              hook();
                              if (prune_empty_folders(*holder, split->second.filename())) {
                                too_deep[index] = pending.folders[index];
                              }
                            });
  // An item's folder that stays because folders lie deeper in it than a
  // removal walks is told, as a tree too deep to remove is.
  for (const std::optional<fs::path>& folder : too_deep) {
    if (folder) {
      lines.push_back(files::confined_error_text(
          files::ConfinedError{files::ConfinedError::Kind::other, *folder, std::string(files::TOO_DEEP)}));
    }
  }
  hook();
  if (auto written = write_installed_text(pending.record, dirs.record); !written) return korvex::Err{written.error()};
  if (auto linked = remove_stamps(dirs.record, package_id)) lines.push_back(std::move(*linked));
  hook();
  if (auto finished = finish(dirs.record); !finished) return korvex::Err{finished.error()};
  return lines;
}

}  // namespace korvex_content::content
