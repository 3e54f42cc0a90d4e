// A removal as one transaction: journal, files, emptied folders, record.
#include "content/removal.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "content/beside_names.hpp"
#include "content/installed_text.hpp"
#include "content/journal.hpp"
#include "content/moved_aside.hpp"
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
  if (parent) (void)prune_empty_folders(*parent, folder.filename());  // (what fails is left as it is)
}

namespace {

// Whether the file moved to `aside` still holds what was installed: its
// stamp as it was when it was looked at, or else its bytes read again.
files::Confined<bool> still_unchanged(const Recorded& file, const fs::path& aside, const std::string& digest,
                                      std::vector<char>& buffer) {
  auto now = file.folder->stamp(aside);
  if (!now) return korvex::Err{std::move(now).error()};
  if (same_but_moved(*now, file.stamp)) return true;
  if (buffer.empty()) buffer.resize(std::size_t{1} << 16);
  auto held = confined_digest(*file.folder, aside, buffer);
  if (!held) return korvex::Err{std::move(held).error()};
  return *held == digest;
}

// A free name beside the file to move it to before it is judged and deleted.
files::Confined<fs::path> aside_name(const Recorded& file) {
  for (;;) {
    fs::path name = old_copy_beside(file.name);
    auto there = file.folder->kind(name);
    if (!there) return korvex::Err{std::move(there).error()};
    if (*there == files::EntryKind::none) return name;
  }
}

}  // namespace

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

  Pending pending;
  pending.operation = std::string(REMOVING);
  pending.package = std::string(package_id);
  pending.before = std::move(*before_digest);
  pending.roots = content_roots(dirs);
  // Each file is moved away under a name of its own before it is judged and
  // deleted, so that what is judged unchanged is what goes: a line the
  // player adds to it meanwhile either is in what was moved (which then
  // comes back) or makes a file anew where it stood.
  std::vector<const Recorded*> deleted;
  std::vector<fs::path> asides;
  for (const TakingOut::Owned& item : taken->owned) {
    if (item.needer != nullptr) continue;
    for (std::size_t index : item.files) {
      const Recorded& file = recorded[index];
      if (file.state != Recorded::State::unchanged || !goes[index]) continue;
      auto aside = aside_name(file);
      if (!aside) return confined_failure(aside.error());
      pending.file.push_back(PendingFile{file.path, removed.files.at(*file.text), file.path.parent_path() / *aside});
      deleted.push_back(&file);
      asides.push_back(std::move(*aside));
    }
    if (item.item.kind == ItemKind::router || item.item.kind == ItemKind::addon) {
      if (auto destination = item_path(dirs, item.item)) pending.folders.push_back(std::move(*destination));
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
  std::mutex failing;
  std::optional<files::ConfinedError> failure;
  std::atomic<bool> failed{false};
  // A file written to since it was looked at (the player's, or the game's,
  // while the removal ran) is the player's now: it stays, as a file changed
  // before the removal does, where it stood or (where the game made a file
  // anew there meanwhile) beside it.
  std::vector<std::optional<fs::path>> changed_since(deleted.size());
  // Whether a file that failed is left where it was moved to (its put back
  // refused too): then the journal stays, so that the next settling finds it.
  std::atomic<bool> stranded{false};
  const std::size_t workers = korvex_base::worker_count(deleted.size(), FILES_PER_WORKER);
  std::vector<std::vector<char>> buffers(workers);
  korvex_base::parallel_for(deleted.size(), workers, [&](std::size_t index, std::size_t worker) {
    if (failed.load()) return;
    const Recorded& file = *deleted[index];
    const fs::path& aside = asides[index];
    hook();
    auto taken = take_away(
        *file.folder, file.name, aside,
        [&](const fs::path& moved) {
          return still_unchanged(file, moved, removed.files.at(*file.text), buffers[worker]);
        },
        hook);
    if (taken) {
      changed_since[index] = taken->kept;
      return;
    }
    auto left = file.folder->kind(aside);
    if (!left || *left != files::EntryKind::none) stranded.store(true);
    const std::lock_guard held(failing);
    if (!failure) failure = taken.error();
    failed.store(true);
  });
  if (failure) {
    // The package stays listed; what was deleted stays deleted, and what was
    // moved aside is back (or, where it couldn't be put back, left with the
    // journal to the next settling, which the error says).
    const std::string why = files::confined_error_text(*failure);
    if (stranded.load() || !finish(dirs.record)) return korvex::Err{format(REMOVAL_FAILED_LEFT_TO_SETTLE, why)};
    return korvex::Err{why};
  }
  folders.forget();
  // Removing the emptied folders is tidying up: one that couldn't be looked
  // into stays as it stands, and an empty one the system won't remove stays,
  // as any failure to remove one does; each is told.
  std::vector<Pruned> pruned(pending.folders.size());
  korvex_base::parallel_for(pending.folders.size(),
                            korvex_base::worker_count(pending.folders.size(), FOLDERS_PER_WORKER),
                            [&](std::size_t index, std::size_t) {
                              hook();
                              pruned[index] = prune_below_root(folders, pending.folders[index]);
                            });
  MessageLines lines;
  std::map<const Recorded*, std::string> kept;  // where each file changed meanwhile is, as told
  for (std::size_t index = 0; index < deleted.size(); ++index) {
    const std::optional<fs::path>& at = changed_since[index];
    if (at) kept.emplace(deleted[index], *at == deleted[index]->path ? *deleted[index]->text : files::path_text(*at));
  }
  for (const TakingOut::Owned& item : taken->owned) {
    if (item.needer != nullptr) {
      lines.push_back(format(KEPT_NEEDED, item.text, item.needer->name));
      continue;
    }
    std::string changed;
    for (std::size_t index : item.files) {
      const Recorded& file = recorded[index];
      const auto meanwhile = kept.find(&file);
      if (file.state != Recorded::State::changed && meanwhile == kept.end()) continue;
      changed += (changed.empty() ? "" : ", ") + (meanwhile == kept.end() ? *file.text : meanwhile->second);
    }
    lines.push_back(changed.empty() ? format(REMOVED, item.text) : format(REMOVED_KEPT_CHANGED, item.text, changed));
  }
  // An item's folder that stays because folders lie deeper in it than a
  // removal walks is told, as a tree too deep to remove is; so is each
  // folder that stays because it couldn't be looked into or removed.
  for (std::size_t index = 0; index < pruned.size(); ++index) {
    if (pruned[index].too_deep) {
      lines.push_back(files::confined_error_text(files::ConfinedError{
          files::ConfinedError::Kind::other, pending.folders[index], std::string(files::TOO_DEEP)}));
    }
    const std::vector<std::string> staying = folders_staying(pruned[index]);
    lines.insert(lines.end(), staying.begin(), staying.end());
  }
  hook();
  // (Its journal stays: the next settling writes the record.)
  if (auto written = write_installed_text(pending.record, dirs.record); !written) {
    return korvex::Err{format(REMOVAL_FAILED_LEFT_TO_SETTLE, written.error())};
  }
  if (auto linked = remove_stamps(dirs.record, package_id)) lines.push_back(std::move(*linked));
  hook();
  if (auto finished = finish(dirs.record); !finished) lines.push_back(format(TIDYING_LEFT, finished.error()));
  return lines;
}

}  // namespace korvex_content::content
