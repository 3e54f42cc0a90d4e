// The checks of a journal left by a cut-off operation: where each path it
// names lies, and whose file it is.
#include "content/distrust.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "content/beside_names.hpp"
#include "content/local_files.hpp"
#include "content/rooted_folders.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/installed_record.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

// Why a journal is refused, as the player reads it between parentheses.
constexpr std::string_view UNKNOWN_OPERATION = "it names an operation Korvex doesn't know: `{}`";
constexpr std::string_view NO_SUCH_PACKAGE_ID = "it names no package Korvex could have installed: `{}`";
constexpr std::string_view OUTSIDE_ITEM_FOLDERS = "`{}` isn't below one of the item folders";
constexpr std::string_view ROOT_OUTSIDE = "it lists `{}` as a folder of its own, which isn't one of the item folders";
constexpr std::string_view OUTSIDE_ITS_ROOTS = "`{}` isn't below one of the folders it lists";
constexpr std::string_view OTHER_PACKAGES_FILE = "`{}` is a file of the installed package `{}`";
constexpr std::string_view NOT_ITS_FILE = "`{}` isn't a file `{}` installed as it says";
constexpr std::string_view NOT_ITS_FOLDER = "`{}` isn't the folder of an item `{}` leaves";
constexpr std::string_view NOT_INSTALLED = "`{}` isn't installed";
constexpr std::string_view BAD_ASIDE = "`{}` isn't a copy set aside beside a file it writes";
constexpr std::string_view BAD_MOVED_AWAY = "`{}` isn't a name beside a file it deletes";
constexpr std::string_view BAD_TEMPORARY = "`{}` isn't a temporary name beside a file it writes";
constexpr std::string_view TAKES_BACK_INSTALLED = "it would take back an install of `{}`, which is listed as installed";
constexpr std::string_view REMOVAL_SETS_ASIDE = "a removal sets nothing aside";
constexpr std::string_view UNMADE_BY_NO_UPDATE = "it unmakes `{}`, while it replaces no installed version";
constexpr std::string_view NO_DIGEST = "it names `{}` without the digest of what it holds";
constexpr std::string_view NOT_ITS_ITEMS = "`{}` lies outside the items it names";
constexpr std::string_view NOT_RECORDED_AS_WRITTEN =
    "the list of installed packages it wrote doesn't record `{}` as it says it wrote it";
constexpr std::string_view OTHER_RECORD =
    "the list of installed packages it would write isn't the one removing `{}` leaves";

// Which installed entry records each file (the first that does, `skip`
// aside), by the form in which the system tells file names apart
// (files::file_key): no other spelling of a path Windows opens as the same
// file escapes it, and no file of another name (Linux's addons/HUD beside
// addons/hud) is taken for it.
std::map<std::string, const Installed*, std::less<>> recorders(const std::vector<Installed>& entries,
                                                               const Installed* skip = nullptr) {
  std::map<std::string, const Installed*, std::less<>> by_path;
  for (const Installed& entry : entries) {
    if (&entry == skip) continue;
    for (const auto& [path, digest] : entry.files) by_path.try_emplace(files::file_text_key(path), &entry);
  }
  return by_path;
}

// Whether the entry `after` is `before` with no more than what a removal of
// `removed` hands it: some of the removed items after its own, and their
// files with the removed package's digests.
bool handed_at_most(const Installed& before, const Installed& after, const Installed& removed) {
  if (before.id != after.id || before.name != after.name || before.version != after.version ||
      before.author != after.author || before.from != after.from || before.needs != after.needs ||
      before.pinned != after.pinned) {
    return false;
  }
  if (after.items.size() < before.items.size() ||
      !std::equal(before.items.begin(), before.items.end(), after.items.begin())) {
    return false;
  }
  for (auto item = after.items.begin() + static_cast<std::ptrdiff_t>(before.items.size()); item != after.items.end();
       ++item) {
    if (std::find(removed.items.begin(), removed.items.end(), *item) == removed.items.end()) return false;
  }
  for (const auto& [path, digest] : before.files) {
    if (!after.files.contains(path)) return false;
  }
  for (const auto& [path, digest] : after.files) {
    const auto own = before.files.find(path);
    const auto handed = removed.files.find(path);
    if ((own == before.files.end() || own->second != digest) &&
        (handed == removed.files.end() || handed->second != digest)) {
      return false;
    }
  }
  return true;
}

// Why a path the journal names lies outside where it may act: the item
// folders, narrowed (never widened) by its own roots.
std::optional<std::string> outside_its_folders(const ContentDirs& dirs, const Pending& pending) {
  // Where it may act: the item folders, narrowed (never widened) by its own.
  const std::vector<fs::path> folders = content_folders(dirs);
  std::vector<fs::path> own_roots;  // an empty one (a kind of item the caller named no folder for) holds nothing
  for (const fs::path& root : pending.roots) {
    if (root.empty()) continue;
    own_roots.push_back(root);
    const bool inside = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
      return root == folder || below_one_of({folder}, root).has_value();
    });
    if (!inside) return format(ROOT_OUTSIDE, files::path_text(root));
  }
  const auto confined = [&](const fs::path& path) -> std::optional<std::string> {
    if (!below_one_of(folders, path)) return format(OUTSIDE_ITEM_FOLDERS, files::path_text(path));
    if (!own_roots.empty() && !below_one_of(own_roots, path)) {
      return format(OUTSIDE_ITS_ROOTS, files::path_text(path));
    }
    return std::nullopt;
  };
  for (const PendingFile& file : pending.file) {
    if (auto outside = confined(file.path)) return outside;
    if (file.temporary.empty()) continue;
    if (auto outside = confined(file.temporary)) return outside;
  }
  for (const fs::path& folder : pending.folders) {
    if (auto outside = confined(folder)) return outside;
  }
  for (const fs::path& folder : pending.unmade) {
    if (auto outside = confined(folder)) return outside;
  }
  for (const PendingAside& aside : pending.aside) {
    if (auto outside = confined(aside.path)) return outside;
    if (auto outside = confined(aside.aside)) return outside;
  }
  return std::nullopt;
}

// Why an install's journal says too little to be checked, or names a path
// outside the items it names (those it writes and those of the version it
// replaces): every file it writes and every file it sets aside comes with
// the digest of what it holds, since settling deletes or writes over a name
// only where it holds that.
std::optional<std::string> unchecked_install(const ContentDirs& dirs, const Pending& pending) {
  for (const PendingFile& file : pending.file) {
    if (file.digest.empty()) return format(NO_DIGEST, files::path_text(file.path));
  }
  for (const PendingAside& aside : pending.aside) {
    if (aside.digest.empty()) return format(NO_DIGEST, files::path_text(aside.path));
  }
  std::vector<ItemRef> items;
  for (const std::string& text : pending.items) {
    if (auto item = parse_item_ref(text)) items.push_back(std::move(*item));
  }
  const auto outside = [&](const fs::path& path) -> std::optional<std::string> {
    for (const ItemRef& item : items) {
      if (item_owns_file(dirs, item, path)) return std::nullopt;
    }
    return format(NOT_ITS_ITEMS, files::path_text(path));
  };
  for (const PendingFile& file : pending.file) {
    if (auto why = outside(file.path)) return why;
  }
  for (const PendingAside& aside : pending.aside) {
    if (auto why = outside(aside.path)) return why;
  }
  for (const std::vector<fs::path>* folders : {&pending.folders, &pending.unmade, &pending.emptied}) {
    for (const fs::path& folder : *folders) {
      if (auto why = outside(folder)) return why;
    }
  }
  return std::nullopt;
}

// Why an install's journal can't be trusted: its files and copies set aside
// named as an install names them, beside the files they belong to, and none
// of them another package's.
std::optional<std::string> distrust_install(const Pending& pending, const RecordNow& now, bool recorded) {
  const auto by_path = recorders(now.entries);
  const auto recorded_by_any = [&](const fs::path& path) -> std::optional<std::string> {
    const auto found = by_path.find(files::file_key(path));
    if (found == by_path.end()) return std::nullopt;
    return format(OTHER_PACKAGES_FILE, files::path_text(path), found->second->id);
  };
  std::set<std::string> written;
  for (const PendingFile& file : pending.file) written.insert(files::path_text(file.path));
  const Installed* own = find_installed(now.entries, pending.package);
  // An install takes the listed package of its id out in the same
  // transaction, so one not yet recorded finds it listed only when it
  // replaces that very version (an update); that version's files are then
  // those it writes over or takes out, and the only files of a listed
  // package it may name.
  const bool update = !pending.replaces.empty();
  if (!recorded && own != nullptr && (!update || own->version != pending.replaces)) {
    return format(TAKES_BACK_INSTALLED, pending.package);
  }
  if (!recorded && update && own == nullptr) return format(NOT_INSTALLED, pending.package);
  if (!update && !pending.unmade.empty()) return format(UNMADE_BY_NO_UPDATE, files::path_text(pending.unmade.front()));
  std::set<fs::path> unmade(pending.unmade.begin(), pending.unmade.end());
  // Where an old copy of `path` lies: beside it, or, in a folder unmade,
  // beside the outermost folder unmade that holds it.
  const auto old_copy_folder = [&](const fs::path& path) {
    fs::path folder = path.parent_path();
    while (unmade.contains(folder)) folder = folder.parent_path();
    return folder;
  };
  const Installed* replaced = recorded ? nullptr : own;
  std::optional<std::map<std::string, const Installed*, std::less<>>> others;
  if (replaced != nullptr) others = recorders(now.entries, replaced);
  const auto recorded_by_other = [&](const fs::path& path) -> std::optional<std::string> {
    if (!others) return recorded_by_any(path);
    const auto found = others->find(files::file_key(path));
    if (found == others->end()) return std::nullopt;
    return format(OTHER_PACKAGES_FILE, files::path_text(path), found->second->id);
  };
  for (const PendingAside& aside : pending.aside) {
    // Beside the file it was, named after it, and never a file of anyone's:
    // a copy kept for the player makes room for a file the install writes;
    // an old copy is one of such a file, or (an update) of a file of the
    // version it replaces, which it takes out.
    const std::string path = files::path_text(aside.path);
    const bool named = aside.keep ? yours_of(aside.path, aside.aside) : old_copy_of(aside.path, aside.aside);
    const bool at_written = written.contains(path);
    const bool its = at_written || (!aside.keep && update && (recorded || replaced->files.contains(path)));
    const fs::path folder = aside.keep ? aside.path.parent_path() : old_copy_folder(aside.path);
    if (aside.aside.parent_path() != folder || !named || !its || by_path.contains(files::file_key(aside.aside))) {
      return format(BAD_ASIDE, files::path_text(aside.aside));
    }
    if (recorded) {
      // What it drops is the old copy of a file the install recorded, or
      // of one the version it replaced had.
      if (own == nullptr) return format(NOT_INSTALLED, pending.package);
      if (at_written && !own->files.contains(path)) return format(NOT_ITS_FILE, path, pending.package);
    } else if (auto other = recorded_by_other(aside.path)) {
      return other;
    }
  }
  // What it takes back is what the install created: none of it a file
  // installed.toml lists (but, once recorded, its own). A temporary name is
  // only ever the install's, beside the file it is moved to, and no copy it
  // set aside; so is where settling moves what stands at a file's name to
  // judge it.
  std::set<std::string> set_aside;
  for (const PendingAside& aside : pending.aside) set_aside.insert(files::file_key(aside.aside));
  for (const PendingFile& file : pending.file) {
    if (!recorded) {
      if (auto other = recorded_by_other(file.path)) return other;
    }
    if (file.temporary.empty()) continue;
    if (file.temporary.parent_path() != file.path.parent_path() || !temporary_of(file.path, file.temporary) ||
        by_path.contains(files::file_key(file.temporary)) || set_aside.contains(files::file_key(file.temporary))) {
      return format(BAD_TEMPORARY, files::path_text(file.temporary));
    }
    const fs::path spare = spare_beside(file.path, file.temporary);
    if (by_path.contains(files::file_key(spare)) || set_aside.contains(files::file_key(spare))) {
      return format(BAD_TEMPORARY, files::path_text(spare));
    }
  }
  return std::nullopt;
}

// Why a removal's journal can't be trusted: the record it writes, the files
// it deletes and the folders it empties must be what removing its package
// leaves and takes.
std::optional<std::string> distrust_removal(const ContentDirs& dirs, const Pending& pending, const RecordNow& now,
                                            bool recorded) {
  if (!pending.aside.empty() || !pending.unmade.empty()) return std::string(REMOVAL_SETS_ASIDE);
  const auto by_path = recorders(now.entries);
  // The name it moves each file to before it deletes it: an old copy's,
  // beside it, and no file of anyone's.
  for (const PendingFile& file : pending.file) {
    if (!file.temporary.empty() &&
        (file.temporary.parent_path() != file.path.parent_path() || !old_copy_of(file.path, file.temporary) ||
         by_path.contains(files::file_key(file.temporary)))) {
      return format(BAD_MOVED_AWAY, files::path_text(file.temporary));
    }
  }
  // Recorded, all it has left to do is to see to what stands at those names
  // and forget the stamps.
  if (recorded) return std::nullopt;
  const auto removed = std::find_if(now.entries.begin(), now.entries.end(),
                                    [&](const Installed& entry) { return entry.id == pending.package; });
  if (removed == now.entries.end()) return format(NOT_INSTALLED, pending.package);
  // The record it writes: the one there without the package, its items passed
  // to those that need them, and nothing else changed.
  auto after = Record::from_toml(pending.record);
  if (!after || after->package.size() + 1 != now.entries.size()) return format(OTHER_RECORD, pending.package);
  std::set<std::string> handed;  // the items passed to those that need them
  std::size_t at = 0;
  for (auto entry = now.entries.begin(); entry != now.entries.end(); ++entry) {
    if (entry == removed) continue;
    const Installed& then = after->package[at++];
    if (!handed_at_most(*entry, then, *removed)) return format(OTHER_RECORD, pending.package);
    handed.insert(then.items.begin() + static_cast<std::ptrdiff_t>(entry->items.size()), then.items.end());
  }
  const auto kept = recorders(after->package);
  for (const PendingFile& file : pending.file) {
    const std::string text = files::path_text(file.path);
    const auto own = removed->files.find(text);
    if (own == removed->files.end() || own->second != file.digest) {
      return format(NOT_ITS_FILE, text, pending.package);
    }
    if (const auto other = kept.find(files::file_key(file.path)); other != kept.end()) {
      return format(OTHER_PACKAGES_FILE, text, other->second->id);
    }
  }
  // The folders it empties are those of its own routers and addons that go.
  for (const fs::path& folder : pending.folders) {
    const std::string text = files::path_text(folder);
    const bool its_own = std::any_of(removed->items.begin(), removed->items.end(), [&](const std::string& item) {
      const auto ref = parse_item_ref(item);
      if (!ref || (ref->kind != ItemKind::router && ref->kind != ItemKind::addon) || handed.contains(item)) {
        return false;
      }
      auto destination = item_path(dirs, *ref);
      return destination && files::path_text(*destination) == text;
    });
    if (!its_own) return format(NOT_ITS_FOLDER, text, pending.package);
  }
  return std::nullopt;
}

}  // namespace

korvex::Result<RecordNow, std::string> record_now(const fs::path& record) {
  if (!something_at(record)) return RecordNow{};
  auto bytes = record_bytes(record);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  RecordNow now{file_digest(*bytes), {}};
  if (!korvex_base::utf8::is_valid(*bytes)) return korvex::Err{path_error(record, files::NOT_UTF8)};
  auto read = Record::from_toml(*bytes);
  if (!read) return korvex::Err{path_error(record, read.error().render_on_one_line())};
  now.entries = std::move(read->package);
  return now;
}

std::optional<std::string> distrust(const ContentDirs& dirs, const Pending& pending, const RecordNow& now,
                                    bool recorded) {
  if (pending.operation != INSTALLING && pending.operation != REMOVING) {
    return format(UNKNOWN_OPERATION, pending.operation);
  }
  if (!is_valid_package_id(pending.package)) return format(NO_SUCH_PACKAGE_ID, pending.package);
  if (auto outside = outside_its_folders(dirs, pending)) return outside;
  if (pending.operation == INSTALLING) {
    if (auto unchecked = unchecked_install(dirs, pending)) return unchecked;
    if (auto why = distrust_install(pending, now, recorded)) return why;
    // The record it wrote (or writes again as it was) lists every file it
    // writes with what it wrote there.
    if (!recorded && (pending.after.empty() || now.digest != pending.after)) return std::nullopt;
    const Installed* own = find_installed(now.entries, pending.package);
    if (own == nullptr) return format(NOT_INSTALLED, pending.package);
    for (const PendingFile& file : pending.file) {
      const std::string text = files::path_text(file.path);
      const auto found = own->files.find(text);
      if (found == own->files.end() || found->second != file.digest) return format(NOT_RECORDED_AS_WRITTEN, text);
    }
    return std::nullopt;
  }
  return distrust_removal(dirs, pending, now, recorded);
}

}  // namespace korvex_content::content
