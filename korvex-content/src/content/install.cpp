// Installing a package's items and removing an installed package: the
// placement of each item, the files written and their digests, and what a
// removal keeps.
#include "korvex/content/content/install.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <mutex>
#include <atomic>
#include <set>
#include <system_error>

#include "content/local_files.hpp"
#include "content/own_folders.hpp"
#include "content/stamps.hpp"
#include "content/install_internal.hpp"
#include "content/transaction.hpp"
#include "korvex/base/parallel.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/games/detect.hpp"
#include "korvex/records/digest.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

// Hashing is spread over the cores only for batches worth a thread each.
constexpr std::size_t DIGEST_BYTES_PER_WORKER = std::size_t{8} << 20;
constexpr std::size_t DIGEST_FILES_PER_WORKER = 64;
// Stamping and deleting are spread only over batches worth a thread each.
constexpr std::size_t FILES_PER_WORKER = 256;
constexpr std::size_t FOLDERS_PER_WORKER = 4;
constexpr std::string_view NOT_A_FOLDER = "something that isn't a folder stands there";
constexpr std::string_view NOT_A_FILE = "something that isn't a file stands there";
// What a file set aside before it is written over is named after: "{name}.old.tmp-{pid}-{n}".
constexpr std::string_view ASIDE_MARK = ".old";
// What the tally gains for each temporary file made.
constexpr std::string_view TALLY_MARK = "+";
// A failure at the temporary name told as one at the file's own, but for
// something found standing at a name, which is told where it stands.
files::ConfinedError at_own_name(files::ConfinedError error, const fs::path& path) {
  if (error.kind == files::ConfinedError::Kind::exists || error.kind == files::ConfinedError::Kind::link) return error;
  error.path = path;
  return error;
}

// The recorded path read back from its text in installed.toml.
fs::path recorded_path(const std::string& text) { return files::path_from_utf8(text); }

bool is_separator(char c) { return c == '/' || c == static_cast<char>(fs::path::preferred_separator); }

// Whether a recorded path's text has a "." or ".." part.
bool has_dot_part(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    if (end < text.size() && !is_separator(text[end])) continue;
    const std::string_view part = text.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

bool starts_with_parts(const fs::path& path, const fs::path& prefix) {
  auto part = path.begin();
  for (const fs::path& wanted : prefix) {
    if (part == path.end() || *part != wanted) return false;
    ++part;
  }
  return true;
}

// Every destination of every item under its own name, before anything changes.
korvex::Result<void, std::string> check_destinations(const Package& package, const ContentDirs& dirs) {
  for (const PackageItem& item : package.items) {
    const ItemRef ref{item.id, item.kind};
    auto destination = item_path(dirs, ref);
    if (!destination) return korvex::Err{std::move(destination).error()};
    for (const auto& [name, bytes] : item.files) {
      if (auto deep = file_too_deep(item, name)) return korvex::Err{std::move(*deep)};
      auto path = member_path(dirs, ref, name);
      if (!path) return korvex::Err{std::move(path).error()};
    }
  }
  return korvex::ok();
}

}  // namespace

namespace {

// Keeps a copy of the package file for rollback where none of its version is
// kept yet. The copy is written whole and never replaces one; every failure
// is passed over, the copy being a convenience, but a link where the archive
// folder, the package's folder in it or the copy belongs is never followed,
// and is told.
std::optional<std::string> keep_archived_copy(const fs::path& package_file, const Package& package,
                                              const ContentDirs& dirs) {
  const auto told = [](const files::ConfinedError& error) -> std::optional<std::string> {
    if (error.kind != files::ConfinedError::Kind::link) return std::nullopt;
    return own_place_error(error);
  };
  auto path = archived_copy_path(dirs, package.toml.package.id, package.toml.package.version);
  if (!path) return std::nullopt;
  auto packages = own_record_folder(dirs.record, true);
  if (!packages) return told(packages.error());
  auto folder = own_folder(**packages, archive_dir(dirs).filename() / path->parent_path().filename(), true);
  if (!folder) return told(folder.error());
  const files::ConfinedFolder& kept = **folder;
  const fs::path name = path->filename();
  auto there = kept.kind(name);
  if (!there) return told(there.error());
  if (*there == files::EntryKind::link) return told(files::ConfinedError{files::ConfinedError::Kind::link, *path, {}});
  if (*there != files::EntryKind::none) return std::nullopt;
  // A package file holds at most the cap unpacked; one much bigger holds
  // something else besides and isn't worth keeping.
  auto bytes = files::read_at_most(package_file, 2 * PACKAGE_SIZE_CAP);
  if (!bytes || !*bytes) return std::nullopt;
  kept.remove_stale_temporaries(name);
  const fs::path temporary = files::temporary_name(name);
  if (!kept.write_new(temporary, **bytes, files::Flush::yes)) return std::nullopt;
  auto moved = kept.move_new(temporary, name);
  if (moved) return std::nullopt;
  (void)kept.remove_file(temporary);
  return told(moved.error());
}

}  // namespace

namespace {

// What an item owns, its destinations worked out once for all the recorded
// files asked about.
class ItemFiles {
 public:
  ItemFiles(const ContentDirs& dirs, const ItemRef& item) : scenario_(item.kind == ItemKind::scenario) {
    if (auto destination = item_path(dirs, item)) destination_ = std::move(*destination);
    if (!scenario_) return;
    if (auto picture = files::join_name(dirs.scenarios, scenario_picture_name(item.id))) {
      pictures_.push_back(std::move(*picture));
    }
    // Where installs before the picture took its name from the whole id put
    // it ("{stem}.png" for a.toml.toml): what such an install recorded is its own too.
    if (auto earlier = files::join_name(dirs.scenarios, format("{}.png", scenario_stem(item.id)))) {
      if (pictures_.empty() || *earlier != pictures_.front()) pictures_.push_back(std::move(*earlier));
    }
  }

  bool owns(const fs::path& path) const {
    if (destination_.empty()) return false;
    for (const fs::path& part : path) {
      if (part == "." || part == "..") return false;
    }
    if (scenario_)
      return path == destination_ || std::find(pictures_.begin(), pictures_.end(), path) != pictures_.end();
    return starts_with_parts(path, destination_);
  }

  const fs::path& destination() const { return destination_; }
  const std::vector<fs::path>& pictures() const { return pictures_; }

 private:
  bool scenario_;
  fs::path destination_;  // empty when the checked join refuses the item
  std::vector<fs::path> pictures_;
};

const fs::path& kind_folder(const ContentDirs& dirs, ItemKind kind) {
  switch (kind) {
    case ItemKind::router: return dirs.routers;
    case ItemKind::scenario: return dirs.scenarios;
    case ItemKind::addon: return dirs.addons;
    case ItemKind::device: return dirs.devices;
  }
  return dirs.addons;
}

std::vector<fs::path> content_roots(const ContentDirs& dirs) {
  return {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices};
}

korvex::Err<std::string> confined_failure(const files::ConfinedError& error) {
  return korvex::Err{files::confined_error_text(error)};
}

void before(const BeforeChange& before_change) {
  if (before_change) before_change();
}

}  // namespace

bool item_owns_file(const ContentDirs& dirs, const ItemRef& item, const fs::path& path) {
  return ItemFiles(dirs, item).owns(path);
}

void remove_empty_folders(const fs::path& folder) {
  const fs::path above = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  auto parent = files::ConfinedFolder::open_root(above);
  if (parent) (void)prune_empty_folders(*parent, folder.filename());
}

namespace {

// One recorded file a removal deletes unless it changed.
struct Recorded {
  const std::string* text;  // as installed.toml has it
  fs::path path;
  const files::ConfinedFolder* folder = nullptr;  // the folder holding it; none when it is gone
  fs::path name;
  enum class State : std::uint8_t { gone, unchanged, changed, unknown } state = State::unknown;
  std::string digest;  // what it holds now, when it was read
};

// What taking an installed package's entry out finds before anything
// changes: each of its items going (or, in an update, put back by the new
// version) or passing to a package that needs it, and what each recorded
// file of those not passing on is now.
struct TakingOut {
  struct Owned {
    std::string text;
    ItemRef item;
    Installed* needer = nullptr;     // the package it passes to; none when it goes or is put back
    std::vector<std::size_t> files;  // into `recorded`
  };
  std::vector<Owned> owned;
  std::vector<Recorded> recorded;
  std::vector<bool> looked_at;  // by `recorded`: the file of an item not passing on
};

// Takes `removed` apart against the entries left (`others`): an item that one
// of them needs passes to the first that does (its items and files copied
// into it), unless `renewed` holds its text; then every recorded file of the
// other items is looked at, the folders walked without links from `folders`,
// each file's stamp compared with the one its install kept, and the files the
// stamps can't vouch for read and hashed over the cores. A link, or a file
// that can't be read, is the error.
korvex::Result<TakingOut, std::string> take_out(const ContentDirs& dirs, const Installed& removed,
                                                std::vector<Installed>& others,
                                                const std::set<std::string, std::less<>>& renewed,
                                                RootedFolders& folders) {
  // Which item goes and which passes to a package that needs it, and the
  // recorded files of each: every recorded path is read back once and its
  // items found by its own folders, not by asking every item about it.
  TakingOut out;
  std::vector<TakingOut::Owned>& owned = out.owned;
  std::vector<Recorded>& recorded = out.recorded;
  // A destination (as installed.toml writes paths) and its items, each with
  // whether only the destination itself belongs to it (a scenario's files).
  std::unordered_map<std::string, std::vector<std::pair<std::size_t, bool>>> owners;
  for (const std::string& text : removed.items) {
    const auto item = parse_item_ref(text);
    if (!item) continue;
    const bool again = renewed.contains(text);
    const auto needer = again ? others.end() : std::find_if(others.begin(), others.end(), [&](const Installed& entry) {
      return std::find(entry.needs.begin(), entry.needs.end(), text) != entry.needs.end();
    });
    const ItemFiles item_files(dirs, *item);
    const std::size_t index = owned.size();
    owned.push_back(TakingOut::Owned{text, *item, needer == others.end() ? nullptr : &*needer, {}});
    if (item_files.destination().empty()) continue;
    const bool scenario = item->kind == ItemKind::scenario;
    owners[files::path_text(item_files.destination())].emplace_back(index, scenario);
    for (const fs::path& picture : item_files.pictures()) owners[files::path_text(picture)].emplace_back(index, true);
  }
  recorded.reserve(removed.files.size());
  const auto belongs = [&](const std::string& shown, std::size_t index) {
    if (recorded.empty() || recorded.back().text != &shown)
      recorded.push_back(Recorded{&shown, recorded_path(shown), nullptr, {}, Recorded::State::unknown, {}});
    owned[index].files.push_back(recorded.size() - 1);
  };
  for (const auto& [shown, digest] : removed.files) {
    // Found by the text of each folder above the file and its own, as the
    // paths were written; a path written otherwise is judged part by part.
    if (has_dot_part(shown)) continue;  // belongs to nothing
    bool found_by_text = false;
    for (std::size_t end = 0; end <= shown.size(); ++end) {
      if (end < shown.size() && !is_separator(shown[end])) continue;
      const auto found = owners.find(shown.substr(0, end));
      if (found == owners.end()) continue;
      for (const auto& [index, exact] : found->second) {
        if (exact && end != shown.size()) continue;
        belongs(shown, index);
        found_by_text = true;
      }
    }
    if (found_by_text) continue;
    const fs::path path = recorded_path(shown);
    for (std::size_t index = 0; index < owned.size(); ++index) {
      if (ItemFiles(dirs, owned[index].item).owns(path)) belongs(shown, index);
    }
  }

  for (const TakingOut::Owned& item : owned) {
    if (item.needer == nullptr) continue;
    item.needer->items.push_back(item.text);
    for (std::size_t index : item.files) {
      item.needer->files.insert_or_assign(*recorded[index].text, removed.files.at(*recorded[index].text));
    }
  }

  // What each of those files is now, before anything changes.
  const Stamps stamps = read_stamps(dirs.record, removed.id);
  std::vector<bool>& goes = out.looked_at;
  goes.assign(recorded.size(), false);
  for (const TakingOut::Owned& item : owned) {
    if (item.needer != nullptr) continue;
    for (std::size_t index : item.files) goes[index] = true;
  }
  std::vector<std::size_t> looked_at;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    Recorded& file = recorded[i];
    if (!goes[i]) continue;
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind != files::ConfinedError::Kind::missing) return confined_failure(holder.error());
      file.state = Recorded::State::gone;
      continue;
    }
    file.folder = holder->first;
    file.name = std::move(holder->second);
    looked_at.push_back(i);
  }
  std::vector<std::optional<files::ConfinedError>> stamp_errors(looked_at.size());
  korvex_base::parallel_for(looked_at.size(), korvex_base::worker_count(looked_at.size(), FILES_PER_WORKER),
                            [&](std::size_t index, std::size_t) {
                              Recorded& file = recorded[looked_at[index]];
                              auto stamp = file.folder->stamp(file.name);
                              if (!stamp) {
                                if (stamp.error().kind != files::ConfinedError::Kind::missing)
                                  stamp_errors[index] = stamp.error();
                                file.state = Recorded::State::gone;
                              } else if (stamps.unchanged(*file.text, removed.files.at(*file.text), *stamp)) {
                                file.state = Recorded::State::unchanged;
                              }
                            });
  std::vector<std::size_t> to_read;
  for (std::size_t index = 0; index < looked_at.size(); ++index) {
    if (stamp_errors[index]) return confined_failure(*stamp_errors[index]);
    if (recorded[looked_at[index]].state == Recorded::State::unknown) to_read.push_back(looked_at[index]);
  }
  std::vector<files::Confined<std::string>> digests(to_read.size(), korvex::Err{files::ConfinedError{}});
  const std::size_t workers = korvex_base::worker_count(to_read.size(), DIGEST_FILES_PER_WORKER);
  std::vector<std::vector<char>> buffers(workers, std::vector<char>(std::size_t{1} << 16));
  korvex_base::parallel_for(to_read.size(), workers, [&](std::size_t index, std::size_t worker) {
    const Recorded& file = recorded[to_read[index]];
    digests[index] = confined_digest(*file.folder, file.name, buffers[worker]);
  });
  for (std::size_t index = 0; index < to_read.size(); ++index) {
    Recorded& file = recorded[to_read[index]];
    if (!digests[index]) {
      // Only a file that is gone is passed over: one held open or locked
      // would otherwise stay on disk, no longer recorded anywhere.
      if (digests[index].error().kind != files::ConfinedError::Kind::missing) {
        return confined_failure(digests[index].error());
      }
      file.state = Recorded::State::gone;
      continue;
    }
    file.digest = std::move(*digests[index]);
    file.state = file.digest == removed.files.at(*file.text) ? Recorded::State::unchanged : Recorded::State::changed;
  }
  return out;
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
  Pending pending{std::string(REMOVING),
                  std::string(package_id),
                  std::move(*before_digest),
                  {},
                  content_roots(dirs),
                  {},
                  {},
                  {},
                  {}};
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

// One file an install writes.
struct Write {
  fs::path path;
  std::string_view bytes;
  std::size_t content;  // its place among the package's contents (for its digest)
  fs::path root;
  fs::path below;    // its parts below the root
  std::size_t item;  // its item's place among the package's items
};

// The folders an install writes into, judged from their roots before
// anything changes: each one is there already (reached without links) or is
// to be made, outermost first.
class InstallPlan {
 public:
  explicit InstallPlan(RootedFolders& folders) : folders_(folders) {}

  // Plans the folder `below` under `root`; a link, a file or anything but a
  // folder on the way is refused. The folders from `below` up to the first
  // one planned already (or the root) are gathered, then judged from the
  // outermost down: a loop, whose stack doesn't grow with the depth.
  korvex::Result<bool, files::ConfinedError> folder(const fs::path& root, const fs::path& below) {
    std::vector<fs::path> unknown;  // `below` first, then the folders holding it
    bool there = false;
    for (fs::path at = below;; at = at.parent_path()) {
      const fs::path path = root / at;
      if (const auto known = there_.find(path); known != there_.end()) {
        there = known->second;
        break;
      }
      if (at.empty()) {
        std::error_code error;
        there = fs::is_directory(root, error);
        if (!there) missing_roots.push_back(root);
        there_.emplace(path, there);
        break;
      }
      unknown.push_back(at);
    }
    for (auto at = unknown.rbegin(); at != unknown.rend(); ++at) {
      fs::path path = root / *at;
      if (there) {
        auto holder = folders_.holder_of(path);
        if (!holder) return korvex::Err{std::move(holder).error()};
        auto kind = holder->first->kind(holder->second);
        if (!kind) return korvex::Err{std::move(kind).error()};
        if (*kind == files::EntryKind::link) {
          return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::link, path, {}}};
        }
        if (*kind != files::EntryKind::none && *kind != files::EntryKind::folder) {
          return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::exists, path, std::string(NOT_A_FOLDER)}};
        }
        there = *kind == files::EntryKind::folder;
      }
      if (!there) to_make.push_back(path);
      there_.emplace(std::move(path), there);
    }
    return there;
  }

  std::vector<fs::path> missing_roots;
  std::vector<fs::path> to_make;

 private:
  RootedFolders& folders_;
  std::map<fs::path, bool> there_;
};

// What an install changed so far, so that a failure can take it back.
struct Done {
  std::vector<fs::path> folders;
  std::vector<PendingAside> asides;
  std::vector<fs::path> temporaries;  // written (those moved into place too)
  std::vector<fs::path> files;        // moved into place
};

// Takes back what an install did before it failed; the journal goes when
// everything is back as it was (else the next operation, or a reader that
// shows the packages, settles it). Only names the install holds are acted
// on: a temporary name it moved into place is let go of, and a file set
// aside comes back only where nothing stands.
void take_back(const fs::path& record, RootedFolders& folders, const Done& done) {
  bool whole = true;
  for (const fs::path& path : done.files) {
    auto holder = folders.holder_of(path);
    whole = whole && holder && holder->first->remove_file(holder->second);
  }
  // The files are moved into place in the order they were written.
  for (std::size_t i = done.files.size(); i < done.temporaries.size(); ++i) {
    auto holder = folders.holder_of(done.temporaries[i]);
    whole = whole && holder && holder->first->remove_file(holder->second);
  }
  for (const PendingAside& aside : done.asides) {
    auto holder = folders.holder_of(aside.path);
    whole = whole && holder && holder->first->move_new(aside.aside.filename(), holder->second);
  }
  folders.forget();
  for (auto folder = done.folders.rbegin(); folder != done.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    whole = whole && holder && holder->first->remove_folder(holder->second);
    folders.forget();
  }
  if (whole) (void)finish(record);
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

korvex::Result<void, std::string> install_items_locked(const Package& package, std::string_view from,
                                                       const ContentDirs& dirs, MessageLines& lines, bool pinned,
                                                       const BeforeChange& before_change) {
  const PackageInfo& info = package.toml.package;
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  if (auto checked = check_destinations(package, dirs); !checked) return checked;
  auto before_digest = record_digest(dirs.record);
  if (!before_digest) return korvex::Err{std::move(before_digest).error()};
  const auto routers = installed_routers_or_empty(dirs);
  // An installed version of the same id is replaced in this same
  // transaction. Its items are placed against the record as it stands with
  // it, so that one it installed is put back over whatever the player changed
  // or added in it since, never taken for the player's own.
  const Installed* old = find_installed(*entries, info.id);

  Installed entry;
  entry.id = info.id;
  entry.name = info.name;
  entry.version = info.version;
  entry.author = info.author;
  entry.from = std::string(from);
  entry.pinned = pinned;
  for (const auto& [kind, id] : package_needs(package)) entry.needs.push_back(item_ref_text({id, kind}));

  // Hashing is most of an install's work: the digests of every file of the
  // package are worked out over the cores while this thread writes them.
  std::vector<std::string_view> contents;
  std::size_t total = 0;
  for (const PackageItem& item : package.items) {
    for (const auto& [file, bytes] : item.files) {
      contents.emplace_back(bytes);
      total += bytes.size();
    }
  }
  std::vector<std::string> digests(contents.size());
  // (With no thread to spare, they are worked out after the writes.)
  korvex_base::Aside hashing([&] {
    korvex_base::parallel_for(contents.size(), korvex_base::worker_count(total, DIGEST_BYTES_PER_WORKER),
                              [&](std::size_t index, std::size_t) { digests[index] = file_digest(contents[index]); });
  });

  // Where each item goes, and every file written.
  RootedFolders folders(content_roots(dirs));
  const ContentDirs below_roots;  // every kind's folder empty: destinations below them
  std::vector<Write> writes;
  std::vector<std::size_t> item_lines(package.items.size());  // the line of each item placed
  // The replaced version's items the new one puts back under the same name,
  // each with its index among the package's items.
  std::map<std::string, std::size_t, std::less<>> renewed;
  std::size_t next_content = 0;
  for (std::size_t index = 0; index < package.items.size(); ++index) {
    const PackageItem& item = package.items[index];
    const std::string label = item_label(item);
    const std::size_t first_content = next_content;
    next_content += item.files.size();
    Placement placement = place_item(item, info.id, dirs, routers, *entries);
    const std::string own_text = item_ref_text({item.id, item.kind});
    const bool was_installed =
        old != nullptr && std::find(old->items.begin(), old->items.end(), own_text) != old->items.end();
    if (was_installed) {
      // Unchanged, it is written again all the same, so that the version
      // replacing the one that installed it records it.
      if (std::holds_alternative<AlreadyInstalled>(placement)) placement = Replace{};
      // Never left out while the version that installed it is taken out.
      if (const auto* refused = std::get_if<Refuse>(&placement)) {
        return korvex::Err{format(UPDATE_STOPPED, label, refused->reason, old->name, old->version)};
      }
    }
    std::string name = item.id;
    if (std::holds_alternative<AlreadyInstalled>(placement)) {
      lines.push_back(format(ALREADY_INSTALLED, label));
      continue;
    }
    if (const auto* refused = std::get_if<Refuse>(&placement)) {
      lines.push_back(format(NOT_PLACED, label, refused->reason));
      continue;
    }
    item_lines[index] = lines.size();
    if (const auto* renamed = std::get_if<InstallAs>(&placement)) {
      lines.push_back(format(INSTALLED_AS, label, renamed->name));
      name = renamed->name;
    } else {
      lines.push_back(format(INSTALLED, label));
    }
    const ItemRef ref{name, item.kind};
    // Put back where the replaced version had it (under its own name, or
    // under the name it took then).
    if (old != nullptr && std::find(old->items.begin(), old->items.end(), item_ref_text(ref)) != old->items.end()) {
      renewed.emplace(item_ref_text(ref), index);
    }
    const fs::path& root = kind_folder(dirs, item.kind);
    std::size_t content = first_content;
    for (const auto& [file, bytes] : item.files) {
      // Its place below its kind's folder, by the same joins as its destination.
      auto below = member_path(below_roots, ref, file);
      if (!below) return korvex::Err{std::move(below).error()};
      fs::path destination = root / *below;
      writes.push_back(Write{std::move(destination), bytes, content++, root, std::move(*below), index});
    }
    entry.items.push_back(item_ref_text(ref));
  }

  // The version replaced comes out of the record, its items passing to the
  // packages that need them unless the new version puts them back, and
  // what each of its files is now is looked at before anything changes.
  std::optional<Installed> replaced;
  std::optional<TakingOut> taken;
  std::unordered_map<std::string_view, const Recorded*> replaced_files;  // by their text, those looked at
  if (old != nullptr) {
    const auto at = entries->begin() + (old - entries->data());
    replaced = std::move(*at);
    entries->erase(at);
    old = nullptr;
    std::set<std::string, std::less<>> put_back;
    for (const auto& [text, index] : renewed) put_back.insert(text);
    auto looked = take_out(dirs, *replaced, *entries, put_back, folders);
    if (!looked) return korvex::Err{std::move(looked).error()};
    taken = std::move(*looked);
    for (std::size_t i = 0; i < taken->recorded.size(); ++i) {
      if (taken->looked_at[i]) replaced_files.emplace(*taken->recorded[i].text, &taken->recorded[i]);
    }
  }

  // Every folder and file judged before anything changes: a link anywhere on
  // the way or where a file goes refuses the install. A file standing where
  // one goes is set aside: the replaced version's copy as it installed it,
  // to go once the record is written; anything else (the player's changes,
  // or a file of their own) to stay beside it under a name no loader picks
  // up, which the item's line names.
  InstallPlan plan(folders);
  Pending pending{std::string(INSTALLING), info.id, std::move(*before_digest), {}, content_roots(dirs), {}, {}, {}, {}};
  if (replaced) pending.replaces = replaced->version;
  // Every name the install makes (the temporary names, those of the copies
  // set aside and of the player's files kept) is chosen where nothing stands
  // and where no other file of the install goes (a file of a package may be
  // named as another's temporary is), so the install never meets a name
  // taken and settling never takes another's file for one.
  std::unordered_set<std::string> names_taken;
  for (const Write& write : writes) names_taken.insert(files::path_key(write.path));
  const auto free_name = [&](bool folder_there, const auto& next) -> files::Confined<fs::path> {
    for (;;) {
      fs::path name = next();
      if (!names_taken.insert(files::path_key(name)).second) continue;
      if (!folder_there) return name;
      auto holder = folders.holder_of(name);
      if (!holder) return korvex::Err{std::move(holder).error()};
      auto kind = holder->first->kind(holder->second);
      if (!kind) return korvex::Err{std::move(kind).error()};
      if (*kind == files::EntryKind::none) return name;
    }
  };
  // An old copy's name beside `path`: "{name}.old.tmp-{pid}-{n}".
  const auto old_copy_name = [&](const fs::path& path) {
    fs::path aside = path;
    aside += ASIDE_MARK;
    return free_name(true, [&] { return files::temporary_name(aside); });
  };
  std::vector<std::vector<std::string>> notes(package.items.size());  // by item: what became of the player's files
  for (const Write& write : writes) {
    auto there = plan.folder(write.root, write.below.parent_path());
    if (!there) return confined_failure(there.error());
    // Written under a temporary name first and moved into place whole, so
    // that what stands at its name is only ever all the install wrote.
    auto temporary = free_name(*there, [&] { return temporary_beside(write.path); });
    if (!temporary) return confined_failure(temporary.error());
    pending.file.push_back(PendingFile{write.path, {}, std::move(*temporary)});
    if (!*there) continue;
    auto holder = folders.holder_of(write.path);
    if (!holder) return confined_failure(holder.error());
    auto kind = holder->first->kind(holder->second);
    if (!kind) return confined_failure(kind.error());
    if (*kind == files::EntryKind::none) continue;
    if (*kind != files::EntryKind::file) {
      return confined_failure(
          *kind == files::EntryKind::link
              ? files::ConfinedError{files::ConfinedError::Kind::link, write.path, {}}
              : files::ConfinedError{files::ConfinedError::Kind::exists, write.path, std::string(NOT_A_FILE)});
    }
    const std::string shown = files::path_text(write.path);
    const auto was = replaced_files.find(shown);
    const bool as_installed =
        was != replaced_files.end() &&
        (was->second->state == Recorded::State::unchanged ||
         (was->second->state == Recorded::State::changed && was->second->digest == file_digest(write.bytes)));
    if (as_installed) {
      auto aside = old_copy_name(write.path);
      if (!aside) return confined_failure(aside.error());
      pending.aside.push_back(PendingAside{write.path, std::move(*aside)});
      continue;
    }
    // "{name}.yours", else the first "{name}.yours-{n}" free.
    unsigned number = 0;
    auto kept = free_name(true, [&] { return yours_beside(write.path, ++number); });
    if (!kept) return confined_failure(kept.error());
    notes[write.item].push_back(was != replaced_files.end()
                                    ? format(YOUR_CHANGED_KEPT_AS, shown, files::path_text(*kept))
                                    : format(YOUR_OWN_KEPT_AS, shown, files::path_text(*kept)));
    pending.aside.push_back(PendingAside{write.path, std::move(*kept), true});
  }
  pending.folders = plan.to_make;
  // The rest of the replaced version's files: those as it installed them go
  // with it (set aside, to go once the record is written, so that a crash
  // before leaves it whole); those the player changed stay where they are.
  std::vector<fs::path> emptied;  // its folders (routers, addons), emptied folders below them removed at the end
  if (taken) {
    std::set<std::string, std::less<>> destination_texts;
    for (const Write& write : writes) destination_texts.insert(files::path_text(write.path));
    std::set<std::string_view> done_with;
    for (const TakingOut::Owned& item : taken->owned) {
      if (item.needer != nullptr) continue;
      const auto again = renewed.find(item.text);
      for (std::size_t index : item.files) {
        const Recorded& file = taken->recorded[index];
        if (destination_texts.contains(*file.text) || !done_with.insert(*file.text).second) continue;
        if (file.state == Recorded::State::unchanged) {
          auto aside = old_copy_name(file.path);
          if (!aside) return confined_failure(aside.error());
          pending.aside.push_back(PendingAside{file.path, std::move(*aside)});
        } else if (file.state == Recorded::State::changed && again != renewed.end()) {
          notes[again->second].push_back(format(YOUR_CHANGED_KEPT, *file.text));
        }
      }
      if (item.item.kind == ItemKind::router || item.item.kind == ItemKind::addon) {
        if (auto destination = item_path(dirs, item.item)) emptied.push_back(std::move(*destination));
      }
    }
  }
  for (std::size_t index = 0; index < package.items.size(); ++index) {
    if (notes[index].empty()) continue;
    lines[item_lines[index]] = format(INSTALLED_KEEPING_YOURS, lines[item_lines[index]], joined(notes[index], "; "));
  }

  // The install itself: journal, folders, files under their temporary names
  // (hashed meanwhile), the journal again with every file's digest, files set
  // aside, files moved into place, record, old copies deleted. Each change to
  // a file is counted in the tally just after it is made, so that settling
  // takes a cut-off install back by what it did and touches no name it hadn't
  // made yet or had let go of: it deletes only the temporary files it made
  // and hadn't moved, and a file it moved into place that holds what its
  // digest says, and puts back what it set aside.
  before(before_change);
  auto begun = begin_install(dirs.record, pending);
  if (!begun) return korvex::Err{std::move(begun).error()};
  std::optional<files::AppendedFile> tally(std::move(*begun));
  Done done;
  const auto fail = [&](std::string why) {
    hashing.finish();
    tally.reset();  // (Windows removes no file that is open)
    take_back(dirs.record, folders, done);
    return korvex::Err{std::move(why)};
  };
  const auto count = [&]() -> korvex::Result<void, std::string> {
    if (auto counted = tally->append(TALLY_MARK); !counted) return korvex::Err{own_place_error(counted.error())};
    return korvex::ok();
  };
  for (const fs::path& root : plan.missing_roots) {
    std::error_code error;
    fs::create_directories(root, error);
    if (error) return fail(path_error(root, error.message()));
  }
  for (const fs::path& folder : plan.to_make) {
    before(before_change);
    auto holder = folders.holder_of(folder);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto made = holder->first->make_folder(holder->second); !made) {
      return fail(files::confined_error_text(made.error()));
    }
    done.folders.push_back(folder);
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write& write = writes[i];
    before(before_change);
    auto holder = folders.holder_of(write.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    // Written without waiting for the disk: the journal names every file,
    // and the record, written durably after them all, is what makes them
    // count.
    auto written = holder->first->write_new(pending.file[i].temporary.filename(), write.bytes, files::Flush::no);
    if (!written) return fail(files::confined_error_text(at_own_name(written.error(), write.path)));
    done.temporaries.push_back(pending.file[i].temporary);
    if (auto counted = count(); !counted) return fail(counted.error());
  }
  hashing.finish();
  for (std::size_t i = 0; i < writes.size(); ++i) pending.file[i].digest = digests[writes[i].content];
  before(before_change);
  if (auto again = begin(dirs.record, pending); !again) return fail(again.error());
  for (const PendingAside& aside : pending.aside) {
    before(before_change);
    auto holder = folders.holder_of(aside.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto moved = holder->first->move_new(holder->second, aside.aside.filename()); !moved) {
      return fail(files::confined_error_text(moved.error()));
    }
    done.asides.push_back(aside);
    if (auto counted = count(); !counted) return fail(counted.error());
  }
  std::vector<std::pair<std::string, StampedFile>> stamped;
  stamped.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const Write& write = writes[i];
    before(before_change);
    auto holder = folders.holder_of(write.path);
    if (!holder) return fail(files::confined_error_text(holder.error()));
    if (auto moved = holder->first->move_new(pending.file[i].temporary.filename(), holder->second); !moved) {
      return fail(files::confined_error_text(at_own_name(moved.error(), write.path)));
    }
    done.files.push_back(write.path);
    if (auto counted = count(); !counted) return fail(counted.error());
    // Its stamp as it stands in place (a move may change it).
    auto stamp = holder->first->stamp(holder->second);
    if (!stamp) return fail(files::confined_error_text(stamp.error()));
    stamped.emplace_back(files::path_text(write.path), StampedFile{digests[write.content], *stamp});
    entry.files.insert_or_assign(stamped.back().first, stamped.back().second.digest);
  }

  entries->push_back(std::move(entry));
  before(before_change);
  if (auto written = write_installed(*entries, dirs.record); !written) return fail(written.error());
  // Recorded: the old copies set aside go (the player's stay), and the
  // journal with them. Each one deleted is counted while the tally can be
  // added to (settling deletes those after the count).
  bool counting = true;
  for (const PendingAside& aside : pending.aside) {
    if (aside.keep) continue;
    before(before_change);
    auto holder = folders.holder_of(aside.aside);
    const bool removed = holder && holder->first->remove_file(holder->second);
    counting = counting && removed && count();
  }
  tally.reset();
  folders.forget();
  for (const fs::path& folder : emptied) {
    auto split = folders.split(folder);
    if (!split || split->second.empty()) continue;
    auto parent = files::ConfinedFolder::open_root(split->first);
    if (!parent) continue;
    auto holder = parent->open(split->second.parent_path());
    if (!holder) continue;
    before(before_change);
    // An item folder that stays because folders lie deeper in it than a
    // removal walks is told, as a removal tells it.
    if (prune_empty_folders(*holder, split->second.filename())) {
      lines.push_back(files::confined_error_text(
          files::ConfinedError{files::ConfinedError::Kind::other, folder, std::string(files::TOO_DEEP)}));
    }
  }
  if (auto linked = write_stamps(dirs.record, info.id, stamped)) lines.push_back(std::move(*linked));
  before(before_change);
  if (auto finished = finish(dirs.record); !finished) return korvex::Err{finished.error()};
  return korvex::ok();
}

}  // namespace

korvex::Result<MessageLines, std::string> uninstall(std::string_view package_id, const ContentDirs& dirs,
                                                    const BeforeChange& before_change) {
  if (!anything_to_act_on(dirs, package_id)) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return told_first(std::move(settled->told), uninstall_locked(package_id, dirs, before_change));
}

korvex::Result<void, std::string> install_items(const Package& package, std::string_view from, const ContentDirs& dirs,
                                                MessageLines& lines, const BeforeChange& before_change) {
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  const std::optional<std::string>& told = settled->told;
  if (told) lines.push_back(*told);
  auto installed = install_items_locked(package, from, dirs, lines, false, before_change);
  if (!installed && told) return korvex::Err{told_before(*told, installed.error())};
  return installed;
}

korvex::Result<void, std::string> reinstall_pinned(const Package& package, std::string_view from,
                                                   const ContentDirs& dirs, MessageLines& lines,
                                                   const BeforeChange& before_change) {
  return install_items_locked(package, from, dirs, lines, true, before_change);
}

std::string told_before(std::string_view told, std::string_view error) {
  std::string text(told);
  text += '\n';
  text += error;
  return text;
}

korvex::Result<MessageLines, std::string> told_first(std::optional<std::string> told,
                                                     korvex::Result<MessageLines, std::string> outcome) {
  if (!told) return outcome;
  if (!outcome) return korvex::Err{told_before(*told, outcome.error())};
  outcome->insert(outcome->begin(), std::move(*told));
  return outcome;
}

korvex::Result<fs::path, std::string> archived_copy_path(const ContentDirs& dirs, std::string_view package_id,
                                                         std::string_view version) {
  std::string safe;
  for (char c : version) {
    // One "_" per character: the bytes after the first of a UTF-8 sequence add none.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_' || c == '+';
    safe += kept ? c : '_';
  }
  auto folder = files::join_name(archive_dir(dirs), package_id);
  if (!folder) return folder;
  return files::join_name(*folder, format("{}.korvex", safe));
}

korvex::Result<MessageLines, std::string> install(const fs::path& package_file, const ContentDirs& dirs,
                                                  std::span<const CandidatePackage> candidates,
                                                  const std::vector<korvex_core::setup::MyGame>& games,
                                                  const BeforeChange& before_change) {
  auto package = read_package_files(package_file);
  if (!package) return korvex::Err{std::move(package).error()};
  return install_package(*package, package_file, dirs, candidates, games, before_change);
}

korvex::Result<MessageLines, std::string> install_package(const Package& package, const fs::path& package_file,
                                                          const ContentDirs& dirs,
                                                          std::span<const CandidatePackage> candidates,
                                                          const std::vector<korvex_core::setup::MyGame>& games,
                                                          const BeforeChange& before_change) {
  // The review reads installed.toml as a cut-off operation's journal leaves
  // it once settled (nothing is made for that when none stands: a package
  // the review refuses leaves everything as it was).
  std::optional<std::string> told;
  if (journal_stands(dirs)) {
    auto settled = lock_and_settle(dirs);
    if (!settled) return korvex::Err{std::move(settled).error()};
    told = std::move(settled->told);
  }
  const auto fail = [&](std::string error) { return korvex::Err{told ? told_before(*told, error) : std::move(error)}; };
  const PackageReview review = review_package(package, dirs, candidates, games);
  if (!review.problems.empty()) return fail(problems_text(review.problems));
  MessageLines lines;
  if (told) lines.push_back(*told);
  for (const std::string& path : review.first) {
    auto first = read_package_files(files::path_from_utf8(path));
    if (!first) return fail(std::move(first).error());
    auto installed = install_items(*first, path, dirs, lines, before_change);
    if (!installed) return fail(std::move(installed).error());
  }
  auto installed = install_items(package, files::path_text(package_file), dirs, lines, before_change);
  if (!installed) return fail(std::move(installed).error());
  if (auto linked = keep_archived_copy(package_file, package, dirs)) lines.push_back(std::move(*linked));
  return lines;
}

}  // namespace korvex_content::content
