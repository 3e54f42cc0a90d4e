// Planning an install: each item placed, each file's destination and
// temporary name, what stands in the way set aside, and what the replaced
// version leaves.
#include "content/install_plan.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "content/beside_names.hpp"
#include "content/stamps.hpp"
#include "content/take_out.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {

const fs::path& kind_folder(const ContentDirs& dirs, ItemKind kind) {
  switch (kind) {
    case ItemKind::router: return dirs.routers;
    case ItemKind::scenario: return dirs.scenarios;
    case ItemKind::addon: return dirs.addons;
    case ItemKind::device: return dirs.devices;
  }
  return dirs.addons;
}

constexpr std::string_view NOT_A_FOLDER = "something that isn't a folder stands there";
constexpr std::string_view NOT_A_FILE = "something that isn't a file stands there";

// The folders an install writes into, judged from their roots before
// anything changes: each one is there already (reached without links) or is
// to be made, outermost first. Where a file stands in the way of a folder,
// `clear` is asked whether it goes first (an update's file of the version it
// replaces, set aside before the folder is made).
class FolderPlan {
 public:
  using Clear = std::function<korvex::Result<bool, files::ConfinedError>(const fs::path&)>;
  FolderPlan(RootedFolders& folders, Clear clear) : folders_(folders), clear_(std::move(clear)) {}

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
        // (A root that can't be looked at is no root to make.)
        auto kind = folders_.kind_of(root);
        if (!kind) return korvex::Err{std::move(kind).error()};
        there = *kind == files::EntryKind::folder;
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
          auto cleared =
              *kind == files::EntryKind::file ? clear_(path) : korvex::Result<bool, files::ConfinedError>(false);
          if (!cleared) return korvex::Err{std::move(cleared).error()};
          if (!*cleared) {
            return korvex::Err{
                files::ConfinedError{files::ConfinedError::Kind::exists, path, std::string(NOT_A_FOLDER)}};
          }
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
  Clear clear_;
  std::map<fs::path, bool> there_;
};

// A single-file item (a scenario, a device template) of the version replaced
// (`old`) that the player changed since it was installed stays where it is,
// in use, as a removal of that version keeps a changed file; the new one is
// placed as if that version were gone: a scenario under the first free name,
// a device template not at all (the player's is kept). None where the item
// is placed as it was (not there, unchanged, or changed elsewhere than in
// its own file, which is then kept beside it as any file of the player's).
korvex::Result<std::optional<Placement>, std::string> kept_in_use(const PackageItem& item, std::string_view package_id,
                                                                  const Placement& placement, const ContentDirs& dirs,
                                                                  const InstalledRouters& routers,
                                                                  const std::vector<Installed>& entries,
                                                                  const Installed* old, RootedFolders& folders) {
  using Kept = std::optional<Placement>;
  if (old == nullptr || (item.kind != ItemKind::scenario && item.kind != ItemKind::device)) return Kept();
  std::string name = item.id;
  if (const auto* renamed = std::get_if<InstallAs>(&placement)) {
    name = renamed->name;
  } else if (!std::holds_alternative<Replace>(placement)) {
    return Kept();
  }
  const ItemRef ref{name, item.kind};
  if (std::find(old->items.begin(), old->items.end(), item_ref_text(ref)) == old->items.end()) return Kept();
  auto destination = item_path(dirs, ref);
  if (!destination) return Kept();
  const auto recorded = old->files.find(files::path_text(*destination));
  auto holder = folders.holder_of(*destination);
  if (!holder) {
    auto kind = folders.kind_after(*destination, std::move(holder).error());
    if (!kind) return confined_failure(kind.error());
    return Kept();  // nothing there
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  auto now = digest_if_file(*holder->first, holder->second, buffer);
  if (!now) return confined_failure(now.error());
  if (!*now || (recorded != old->files.end() && **now == recorded->second)) return Kept();
  std::vector<Installed> without_old;
  without_old.reserve(entries.size());
  for (const Installed& entry : entries) {
    if (&entry != old) without_old.push_back(entry);
  }
  std::optional<std::string> unseen;
  Placement fresh = place_item(item, package_id, dirs, routers, without_old, &unseen);
  if (unseen) return korvex::Err{std::move(*unseen)};
  if (std::holds_alternative<AlreadyInstalled>(fresh)) return Kept();
  return Kept(std::move(fresh));
}

// Plans an install step by step: the items placed (place_items), the
// replaced version taken apart (take_out_replaced), each file's names and
// what stands in its way (plan_files), what else the replaced version leaves
// (plan_taken_out).
class InstallPlanner {
 public:
  InstallPlanner(const InstallAsked& asked, std::vector<Installed>& entries, RootedFolders& folders,
                 MessageLines& lines)
      : asked_(asked),
        entries_(entries),
        folders_(folders),
        lines_(lines),
        folder_plan_(folders, [this](const fs::path& path) { return clear_file(path); }) {}

  korvex::Result<InstallPlanned, std::string> plan(std::string before_digest);

 private:
  korvex::Result<void, std::string> place_items();
  korvex::Result<void, std::string> take_out_replaced();
  korvex::Result<void, std::string> plan_files();
  korvex::Result<void, std::string> plan_taken_out();
  files::Confined<fs::path> free_name(bool folder_there, const std::function<fs::path()>& next);
  files::Confined<fs::path> old_copy_name(const fs::path& path);
  files::Confined<fs::path> temporary_name(bool folder_there, const fs::path& path);
  files::Confined<bool> take_name(bool folder_there, const fs::path& name);
  const Recorded* going_as_installed(const fs::path& path) const;
  korvex::Result<bool, files::ConfinedError> clear_file(const fs::path& path);
  korvex::Result<bool, files::ConfinedError> clear_folder(const fs::path& path);
  std::string recorded_digest(const Recorded& file) const;

  const InstallAsked& asked_;
  std::vector<Installed>& entries_;
  RootedFolders& folders_;
  MessageLines& lines_;
  FolderPlan folder_plan_;
  InstallPlanned planned_;
  // An installed version of the same id, replaced in this same transaction.
  const Installed* old_ = nullptr;
  std::vector<std::size_t> item_lines_;  // the line of each item placed
  // The replaced version's items the new one puts back under the same name,
  // each with its index among the package's items.
  std::map<std::string, std::size_t, std::less<>> renewed_;
  std::optional<Installed> replaced_;
  std::optional<TakingOut> taken_;
  std::unordered_map<std::string_view, const Recorded*> replaced_files_;  // by their text, those looked at
  std::unordered_set<std::string> names_taken_;
  std::vector<std::vector<std::string>> notes_;      // by item: what became of the player's files
  std::set<std::string, std::less<>> cleared_;       // the replaced version's files set aside to make way, by text
  std::set<std::string, std::less<>> destinations_;  // every file written, by text
};

korvex::Result<InstallPlanned, std::string> InstallPlanner::plan(std::string before_digest) {
  const PackageInfo& info = asked_.package.toml.package;
  // An installed version of the same id is replaced in this same
  // transaction. Its items are placed against the record as it stands with
  // it, so that one it installed is put back over whatever the player changed
  // or added in it since, never taken for the player's own.
  old_ = find_installed(entries_, info.id);

  Installed& entry = planned_.entry;
  entry.id = info.id;
  entry.name = info.name;
  entry.version = info.version;
  entry.author = info.author;
  entry.from = std::string(asked_.from);
  entry.pinned = asked_.pinned;
  for (const auto& [kind, id] : package_needs(asked_.package)) entry.needs.push_back(item_ref_text({id, kind}));

  if (auto placed = place_items(); !placed) return korvex::Err{std::move(placed).error()};
  if (auto taken = take_out_replaced(); !taken) return korvex::Err{std::move(taken).error()};
  Pending& pending = planned_.pending;
  pending.operation = std::string(INSTALLING);
  pending.package = info.id;
  pending.before = std::move(before_digest);
  pending.roots = content_roots(asked_.dirs);
  // Where every path it names lies: its items, and those of the version it
  // replaces.
  pending.items = entry.items;
  if (replaced_) {
    pending.replaces = replaced_->version;
    for (const std::string& item : replaced_->items) {
      if (std::find(pending.items.begin(), pending.items.end(), item) == pending.items.end()) {
        pending.items.push_back(item);
      }
    }
  }
  if (auto files_planned = plan_files(); !files_planned) return korvex::Err{std::move(files_planned).error()};
  if (auto left = plan_taken_out(); !left) return korvex::Err{std::move(left).error()};
  pending.emptied = planned_.emptied;
  for (std::size_t index = 0; index < asked_.package.items.size(); ++index) {
    if (notes_[index].empty()) continue;
    lines_[item_lines_[index]] =
        format(INSTALLED_KEEPING_YOURS, lines_[item_lines_[index]], korvex_records::text::join(notes_[index], "; "));
  }
  planned_.missing_roots = folder_plan_.missing_roots;
  return std::move(planned_);
}

// Where each item goes, and every file written.
korvex::Result<void, std::string> InstallPlanner::place_items() {
  const Package& package = asked_.package;
  const ContentDirs& dirs = asked_.dirs;
  const PackageInfo& info = package.toml.package;
  const InstalledRouters routers = installed_routers(dirs);
  const Installed* old = old_;
  Installed& entry = planned_.entry;
  std::vector<Write>& writes = planned_.writes;
  MessageLines& lines = lines_;
  std::vector<std::size_t>& item_lines = item_lines_;
  item_lines.assign(package.items.size(), 0);
  notes_.assign(package.items.size(), {});
  const ContentDirs below_roots;  // every kind's folder empty: destinations below them
  std::size_t next_content = 0;
  for (std::size_t index = 0; index < package.items.size(); ++index) {
    const PackageItem& item = package.items[index];
    const std::string label = item_label(item);
    const std::size_t first_content = next_content;
    next_content += item.files.size();
    ItemPlaced placed = install_placement(item, info.id, dirs, routers, entries_, folders_);
    if (placed.refused) return korvex::Err{std::move(*placed.refused)};
    Placement placement = std::move(placed.placement);
    // Unchanged, an item the version it replaces installed is written again
    // all the same, so that the new version records it.
    const std::string own_text = item_ref_text({item.id, item.kind});
    if (old != nullptr && std::find(old->items.begin(), old->items.end(), own_text) != old->items.end() &&
        std::holds_alternative<AlreadyInstalled>(placement)) {
      placement = Replace{};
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
      renewed_.emplace(item_ref_text(ref), index);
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
  return korvex::ok();
}

// The version replaced comes out of the record, its items passing to the
// packages that need them unless the new version puts them back, and
// what each of its files is now is looked at before anything changes.
korvex::Result<void, std::string> InstallPlanner::take_out_replaced() {
  if (old_ == nullptr) return korvex::ok();
  const auto at = entries_.begin() + (old_ - entries_.data());
  replaced_ = std::move(*at);
  entries_.erase(at);
  old_ = nullptr;
  std::set<std::string, std::less<>> put_back;
  for (const auto& [text, index] : renewed_) put_back.insert(text);
  auto looked = take_out(asked_.dirs, *replaced_, entries_, put_back, folders_);
  if (!looked) return korvex::Err{std::move(looked).error()};
  taken_ = std::move(*looked);
  for (std::size_t i = 0; i < taken_->recorded.size(); ++i) {
    if (taken_->looked_at[i]) replaced_files_.emplace(*taken_->recorded[i].text, &taken_->recorded[i]);
  }
  return korvex::ok();
}

// Every name the install makes (the temporary names, those of the copies
// set aside and of the player's files kept) is chosen where nothing stands
// and where no other file of the install goes (a file of a package may be
// named as another's temporary is), so the install never meets a name
// taken and settling never takes another's file for one.
files::Confined<fs::path> InstallPlanner::free_name(bool folder_there, const std::function<fs::path()>& next) {
  for (;;) {
    fs::path name = next();
    auto free = take_name(folder_there, name);
    if (!free) return korvex::Err{std::move(free).error()};
    if (*free) return name;
  }
}

// Whether `name` is free (and from now on taken by the install).
files::Confined<bool> InstallPlanner::take_name(bool folder_there, const fs::path& name) {
  if (!names_taken_.insert(files::path_key(name)).second) return false;
  if (!folder_there) return true;
  auto holder = folders_.holder_of(name);
  if (!holder) return korvex::Err{std::move(holder).error()};
  auto kind = holder->first->kind(holder->second);
  if (!kind) return korvex::Err{std::move(kind).error()};
  return *kind == files::EntryKind::none;
}

// A temporary name beside `path` whose spare name (spare_beside) is free
// as well.
files::Confined<fs::path> InstallPlanner::temporary_name(bool folder_there, const fs::path& path) {
  for (;;) {
    auto temporary = free_name(folder_there, [&] { return temporary_beside(path); });
    if (!temporary) return temporary;
    auto spare_free = take_name(folder_there, spare_beside(path, *temporary));
    if (!spare_free) return korvex::Err{std::move(spare_free).error()};
    if (*spare_free) return temporary;
  }
}

// An old copy's name beside `path`: "{name}.old.tmp-{pid}-{n}".
files::Confined<fs::path> InstallPlanner::old_copy_name(const fs::path& path) {
  return free_name(true, [&] { return old_copy_beside(path); });
}

// Every folder and file judged before anything changes: a link anywhere on
// the way or where a file goes refuses the install. A file standing where
// one goes is set aside: the replaced version's copy as it installed it,
// to go once the record is written; anything else (the player's changes,
// or a file of their own) to stay beside it under a name no loader picks
// up, which the item's line names.
korvex::Result<void, std::string> InstallPlanner::plan_files() {
  Pending& pending = planned_.pending;
  const std::vector<Write>& writes = planned_.writes;
  for (const Write& write : writes) {
    names_taken_.insert(files::path_key(write.path));
    destinations_.insert(files::path_text(write.path));
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const Write& write : writes) {
    auto there = folder_plan_.folder(write.root, write.below.parent_path());
    if (!there) return confined_failure(there.error());
    // Written under a temporary name first and moved into place whole, so
    // that what stands at its name is only ever all the install wrote. The
    // old copy's name that goes with it (where settling moves what stands
    // at the file's name to judge it) is free too.
    auto temporary = temporary_name(*there, write.path);
    if (!temporary) return confined_failure(temporary.error());
    pending.file.push_back(PendingFile{write.path, {}, std::move(*temporary)});
    if (!*there) continue;
    auto holder = folders_.holder_of(write.path);
    if (!holder) return confined_failure(holder.error());
    auto kind = holder->first->kind(holder->second);
    if (!kind) return confined_failure(kind.error());
    if (*kind == files::EntryKind::none) continue;
    if (*kind == files::EntryKind::folder) {
      // A folder of the version it replaces, holding nothing but that
      // version's files as it installed them, makes way.
      auto cleared = clear_folder(write.path);
      if (!cleared) return confined_failure(cleared.error());
      if (*cleared) continue;
    }
    if (*kind != files::EntryKind::file) {
      return confined_failure(
          *kind == files::EntryKind::link
              ? files::ConfinedError{files::ConfinedError::Kind::link, write.path, {}}
              : files::ConfinedError{files::ConfinedError::Kind::exists, write.path, std::string(NOT_A_FILE)});
    }
    const std::string shown = files::path_text(write.path);
    const auto was = replaced_files_.find(shown);
    const bool as_installed =
        was != replaced_files_.end() &&
        (was->second->state == Recorded::State::unchanged ||
         (was->second->state == Recorded::State::changed && was->second->digest == file_digest(write.bytes)));
    if (as_installed) {
      auto aside = old_copy_name(write.path);
      if (!aside) return confined_failure(aside.error());
      planned_.aside_stamps.emplace(*aside, was->second->stamp);
      pending.aside.push_back(PendingAside{write.path, std::move(*aside), recorded_digest(*was->second)});
      continue;
    }
    // What the player's file holds, so that settling knows it again.
    std::string digest;
    if (was != replaced_files_.end()) {
      digest = was->second->digest;
    } else {
      auto held = confined_digest(*holder->first, holder->second, buffer);
      if (!held) return confined_failure(held.error());
      digest = std::move(*held);
    }
    // "{name}.yours", else the first "{name}.yours-{n}" free.
    unsigned number = 0;
    auto kept = free_name(true, [&] { return yours_beside(write.path, ++number); });
    if (!kept) return confined_failure(kept.error());
    notes_[write.item].push_back(was != replaced_files_.end()
                                     ? format(YOUR_CHANGED_KEPT_AS, shown, files::path_text(*kept))
                                     : format(YOUR_OWN_KEPT_AS, shown, files::path_text(*kept)));
    pending.aside.push_back(PendingAside{write.path, std::move(*kept), std::move(digest), true});
  }
  pending.folders = folder_plan_.to_make;
  return korvex::ok();
}

// What the replaced version's file holds: what it recorded, or what was
// read of it when the stamps couldn't vouch for it.
std::string InstallPlanner::recorded_digest(const Recorded& file) const {
  if (file.state == Recorded::State::changed || replaced_ == std::nullopt) return file.digest;
  const auto recorded = replaced_->files.find(*file.text);
  return recorded == replaced_->files.end() ? file.digest : recorded->second;
}

// The replaced version's file at `path` when it goes as that version
// installed it (neither written again nor passed on, and unchanged).
const Recorded* InstallPlanner::going_as_installed(const fs::path& path) const {
  const std::string shown = files::path_text(path);
  if (destinations_.contains(shown)) return nullptr;
  const auto was = replaced_files_.find(shown);
  if (was == replaced_files_.end() || was->second->state != Recorded::State::unchanged) return nullptr;
  return was->second;
}

// A file standing where a folder of the new version goes: set aside first
// (an old copy beside it) when it is the replaced version's as it installed
// it, so that the folder is made where it stood.
korvex::Result<bool, files::ConfinedError> InstallPlanner::clear_file(const fs::path& path) {
  const Recorded* file = going_as_installed(path);
  if (file == nullptr || cleared_.contains(*file->text)) return false;
  auto aside = old_copy_name(path);
  if (!aside) return korvex::Err{std::move(aside).error()};
  planned_.aside_stamps.emplace(*aside, file->stamp);
  planned_.pending.aside.push_back(PendingAside{path, std::move(*aside), recorded_digest(*file)});
  cleared_.insert(*file->text);
  return true;
}

// A folder standing where a file of the new version goes: unmade when it
// holds nothing but folders and the replaced version's files as it
// installed them (walked without following links, no deeper than a removal
// walks); each of those files is set aside first, beside the folder (an old
// copy named after it), and the folders are removed innermost first. When it
// holds anything else (the player's own or changed files, another package's,
// a link), a removal followed by an install would meet it too: it stays, and
// the install is refused.
korvex::Result<bool, files::ConfinedError> InstallPlanner::clear_folder(const fs::path& path) {
  auto holder = folders_.holder_of(path);
  if (!holder) return korvex::Err{std::move(holder).error()};
  auto top = holder->first->open(holder->second);
  if (!top) return korvex::Err{std::move(top).error()};
  // Each folder opened from the top one when its turn comes, so that only
  // the one being listed is held.
  std::vector<std::pair<fs::path, std::size_t>> waiting{{fs::path(), 1}};  // below the top, and its depth
  std::vector<fs::path> folders;
  std::vector<std::pair<fs::path, const Recorded*>> going;
  while (!waiting.empty()) {
    const auto [below, depth] = std::move(waiting.back());
    waiting.pop_back();
    const fs::path here = below.empty() ? path : path / below;
    folders.push_back(here);
    auto opened = top->open(below);
    if (!opened) return korvex::Err{std::move(opened).error()};
    auto entries = opened->list();
    if (!entries) return korvex::Err{std::move(entries).error()};
    for (const files::FolderEntry& entry : *entries) {
      if (entry.kind == files::EntryKind::folder) {
        if (depth == files::MOST_TREE_DEPTH) return false;
        waiting.emplace_back(below / entry.name, depth + 1);
        continue;
      }
      const fs::path inner = here / entry.name;
      const Recorded* file = entry.kind == files::EntryKind::file ? going_as_installed(inner) : nullptr;
      if (file == nullptr) return false;
      going.emplace_back(inner, file);
    }
  }
  for (const auto& [inner, file] : going) {
    auto aside = old_copy_name(path.parent_path() / inner.filename());
    if (!aside) return korvex::Err{std::move(aside).error()};
    planned_.aside_stamps.emplace(*aside, file->stamp);
    planned_.pending.aside.push_back(PendingAside{inner, std::move(*aside), recorded_digest(*file)});
    cleared_.insert(*file->text);
  }
  // (Listed before the folders inside it, each one.)
  planned_.pending.unmade.insert(planned_.pending.unmade.end(), folders.begin(), folders.end());
  return true;
}

// The rest of the replaced version's files: those as it installed them go
// with it (set aside, to go once the record is written, so that a crash
// before leaves it whole); those the player changed stay where they are.
korvex::Result<void, std::string> InstallPlanner::plan_taken_out() {
  if (!taken_) return korvex::ok();
  Pending& pending = planned_.pending;
  std::set<std::string_view> done_with;
  for (const TakingOut::Owned& item : taken_->owned) {
    if (item.needer != nullptr) continue;
    const auto again = renewed_.find(item.text);
    for (std::size_t index : item.files) {
      const Recorded& file = taken_->recorded[index];
      if (destinations_.contains(*file.text) || cleared_.contains(*file.text) || !done_with.insert(*file.text).second) {
        continue;
      }
      if (file.state == Recorded::State::unchanged) {
        auto aside = old_copy_name(file.path);
        if (!aside) return confined_failure(aside.error());
        planned_.aside_stamps.emplace(*aside, file.stamp);
        pending.aside.push_back(PendingAside{file.path, std::move(*aside), recorded_digest(file)});
      } else if (file.state == Recorded::State::changed && again != renewed_.end()) {
        notes_[again->second].push_back(format(YOUR_CHANGED_KEPT, *file.text));
      }
    }
    if (item.item.kind == ItemKind::router || item.item.kind == ItemKind::addon) {
      if (auto destination = item_path(asked_.dirs, item.item)) planned_.emptied.push_back(std::move(*destination));
    }
  }
  return korvex::ok();
}

}  // namespace

ItemPlaced install_placement(const PackageItem& item, std::string_view package_id, const ContentDirs& dirs,
                             const InstalledRouters& routers, const std::vector<Installed>& entries,
                             RootedFolders& folders) {
  // (Never placed by a guess: a look that failed refuses the install.)
  std::optional<std::string> unseen;
  ItemPlaced placed{place_item(item, package_id, dirs, routers, entries, &unseen), std::move(unseen)};
  if (placed.refused) return placed;
  const Installed* old = find_installed(entries, package_id);
  auto in_use = kept_in_use(item, package_id, placed.placement, dirs, routers, entries, old, folders);
  if (!in_use) {
    placed.refused = std::move(in_use).error();
    return placed;
  }
  if (*in_use) {
    placed.placement = std::move(**in_use);
    return placed;
  }
  // Never left out while the version that installed it is taken out.
  const std::string own_text = item_ref_text({item.id, item.kind});
  const auto* refused = std::get_if<Refuse>(&placed.placement);
  if (refused != nullptr && old != nullptr &&
      std::find(old->items.begin(), old->items.end(), own_text) != old->items.end()) {
    placed.refused = format(UPDATE_STOPPED, item_label(item), refused->reason, old->name, old->version);
  }
  return placed;
}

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

korvex::Result<InstallPlanned, std::string> plan_install(const InstallAsked& asked, std::vector<Installed>& entries,
                                                         std::string before_digest, RootedFolders& folders,
                                                         MessageLines& lines) {
  return InstallPlanner(asked, entries, folders, lines).plan(std::move(before_digest));
}

}  // namespace korvex_content::content
