// The journal of an operation on installed.toml, its lock, and settling what
// a cut-off operation left behind: an install taken back, a removal carried
// to its end.
#include "content/transaction.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "content/local_files.hpp"
#include "content/own_folders.hpp"
#include "content/stamps.hpp"
#include "korvex/base/text.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/installed_record.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/record/codec.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::content::PendingFile> {
  using F = korvex_content::content::PendingFile;
  static constexpr std::string_view name = "PendingFile";
  static constexpr auto fields = std::make_tuple(required("path", &F::path), optional("digest", &F::digest),
                                                 optional("temporary", &F::temporary).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::PendingAside> {
  using A = korvex_content::content::PendingAside;
  static constexpr std::string_view name = "PendingAside";
  static constexpr auto fields =
      std::make_tuple(required("path", &A::path), required("aside", &A::aside),
                      optional("keep", &A::keep).as<korvex_content::content::FlagOmittedWhenFalse>().omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::Pending> {
  using P = korvex_content::content::Pending;
  static constexpr std::string_view name = "Pending";
  static constexpr auto fields = std::make_tuple(
      required("operation", &P::operation), required("package", &P::package), required("before", &P::before),
      optional("record", &P::record), optional("roots", &P::roots), optional("folders", &P::folders),
      optional("file", &P::file), optional("aside", &P::aside), optional("replaces", &P::replaces).omit_empty());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace record = korvex_records::record;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

constexpr auto LOCK_PATIENCE = std::chrono::seconds(2);
// What a file set aside before it is written over is named after:
// "{name}.old.tmp-{pid}-{n}" (the install's mark and the temporary pattern).
constexpr std::string_view ASIDE_NAME_MARK = ".old.tmp-";
// What a file is written under before it is moved into place:
// "{name}.tmp-{pid}-{n}" (files::temporary_name), from no more than the
// first TEMPORARY_NAME_START bytes of the name.
constexpr std::string_view TEMPORARY_NAME_MARK = ".tmp-";
constexpr std::size_t TEMPORARY_NAME_START = 64;
// What a file of the player's an install keeps is named: "{name}.yours" or
// "{name}.yours-{n}", from no more than the first YOURS_NAME_START bytes of
// the name.
constexpr std::string_view YOURS_MARK = ".yours";
constexpr std::size_t YOURS_NAME_START = 200;

// Why a journal is refused, as the player reads it between parentheses.
constexpr std::string_view JOURNAL_LINKED = files::LINK_NOT_FOLLOWED;
constexpr std::string_view JOURNAL_NOT_PLAIN = files::NOT_PLAIN_FILE;
constexpr std::string_view JOURNAL_UNREADABLE = "it doesn't read as a journal: {}";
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
constexpr std::string_view BAD_TEMPORARY = "`{}` isn't a temporary name beside a file it writes";
constexpr std::string_view TAKES_BACK_INSTALLED = "it would take back an install of `{}`, which is listed as installed";
constexpr std::string_view REMOVAL_SETS_ASIDE = "a removal sets nothing aside";
constexpr std::string_view LINK_ON_THE_WAY = "`{}` is a link or a junction, which Korvex never follows";
constexpr std::string_view NOT_A_FILE_THERE = "what stands at `{}` isn't a file";
constexpr std::string_view TALLY_REFUSED = "its tally `{}` won't do: {}";
constexpr std::string_view TALLY_TOO_FAR = "it counts more changes than the install could have made by then";
constexpr std::string_view OTHER_RECORD =
    "the list of installed packages it would write isn't the one removing `{}` leaves";

korvex::Err<std::string> confined_failure(const files::ConfinedError& error) {
  return korvex::Err{files::confined_error_text(error)};
}

// The start of a file's name a name made from it begins with: all of it, or
// its first `most` bytes (whole characters), which leaves room for the rest
// within what every file system holds in one name.
std::string name_start(const fs::path& path, std::size_t most) {
  std::string start = files::path_text(path.filename());
  if (start.size() > most) {
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(start[end]) & 0xC0) == 0x80) --end;  // a whole character
    start.resize(end);
  }
  return start;
}

// The start of a file's name its temporary name begins with.
std::string temporary_start(const fs::path& path) { return name_start(path, TEMPORARY_NAME_START); }

// Whether `kept` is named as an install names a file of the player's it
// keeps beside `path` (yours_beside), whatever its number.
bool yours_of(const fs::path& path, const fs::path& kept) {
  const std::string start = name_start(path, YOURS_NAME_START) + std::string(YOURS_MARK);
  const std::string name = files::path_text(kept.filename());
  if (name == start) return true;
  if (!name.starts_with(start + "-") || name.size() == start.size() + 1) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size() + 1), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `temporary` is named as an install names the temporary file of
// `path`.
bool temporary_of(const fs::path& path, const fs::path& temporary) {
  return files::path_text(temporary.filename()).starts_with(temporary_start(path) + std::string(TEMPORARY_NAME_MARK));
}

// The parts of `path` below the first of `roots` it lies below (one plain
// part or more: never the folder itself), compared part by part as written;
// none when it lies below none of them or has a part below that isn't a name
// the checked join gives ("." and ".." among them).
std::optional<fs::path> below_one_of(const std::vector<fs::path>& roots, const fs::path& path);

// The record as the journal finds it: its digest ("" when there is none) and
// its entries.
struct RecordNow {
  std::string digest;
  std::vector<Installed> entries;
};

// The record's bytes, read as read_installed_to_change reads it: a plain file
// of at most INSTALLED_CAP bytes.
korvex::Result<std::string, std::string> record_bytes(const fs::path& record) {
  auto bytes = files::read_regular_file(record, INSTALLED_CAP);
  if (!bytes) return korvex::Err{path_error(record, files::regular_file_failure_text(bytes.error(), INSTALLED_CAP))};
  return std::move(*bytes);
}

korvex::Result<RecordNow, std::string> record_now(const fs::path& record) {
  if (!something_at(record)) return RecordNow{};
  auto bytes = record_bytes(record);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  RecordNow now{file_digest(*bytes), {}};
  if (!korvex_base::utf8::is_valid(*bytes)) return korvex::Err{path_error(record, files::NOT_UTF8)};
  auto read = Record::from_toml(*bytes);
  if (!read) return korvex::Err{path_error(record, read.error().render())};
  now.entries = std::move(read->package);
  return now;
}

// Which installed entry records each file (the first that does, `skip`
// aside), by the form paths are compared in (files::path_key), so that no
// other spelling of a path Windows opens as the same file escapes it.
std::map<std::string, const Installed*, std::less<>> recorders(const std::vector<Installed>& entries,
                                                               const Installed* skip = nullptr) {
  std::map<std::string, const Installed*, std::less<>> by_path;
  for (const Installed& entry : entries) {
    if (&entry == skip) continue;
    for (const auto& [path, digest] : entry.files) by_path.try_emplace(korvex_base::text::path_key(path), &entry);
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

// Why the journal can't be trusted, against the item folders and the record
// as it stands; none when every path and the record it would write check.
std::optional<std::string> distrust(const ContentDirs& dirs, const Pending& pending, const RecordNow& now,
                                    bool recorded) {
  if (pending.operation != INSTALLING && pending.operation != REMOVING) {
    return format(UNKNOWN_OPERATION, pending.operation);
  }
  if (!is_valid_package_id(pending.package)) return format(NO_SUCH_PACKAGE_ID, pending.package);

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
  for (const PendingAside& aside : pending.aside) {
    if (auto outside = confined(aside.path)) return outside;
    if (auto outside = confined(aside.aside)) return outside;
  }

  const auto by_path = recorders(now.entries);
  const auto recorded_by_any = [&](const fs::path& path) -> std::optional<std::string> {
    const auto found = by_path.find(files::path_key(path));
    if (found == by_path.end()) return std::nullopt;
    return format(OTHER_PACKAGES_FILE, files::path_text(path), found->second->id);
  };

  if (pending.operation == INSTALLING) {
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
    const Installed* replaced = recorded ? nullptr : own;
    std::optional<std::map<std::string, const Installed*, std::less<>>> others;
    if (replaced != nullptr) others = recorders(now.entries, replaced);
    const auto recorded_by_other = [&](const fs::path& path) -> std::optional<std::string> {
      if (!others) return recorded_by_any(path);
      const auto found = others->find(files::path_key(path));
      if (found == others->end()) return std::nullopt;
      return format(OTHER_PACKAGES_FILE, files::path_text(path), found->second->id);
    };
    for (const PendingAside& aside : pending.aside) {
      // Beside the file it was, named after it, and never a file of anyone's:
      // a copy kept for the player makes room for a file the install writes;
      // an old copy is one of such a file, or (an update) of a file of the
      // version it replaces, which it takes out.
      const std::string name = files::path_text(aside.path.filename());
      const std::string aside_name = files::path_text(aside.aside.filename());
      const std::string path = files::path_text(aside.path);
      const bool named =
          aside.keep ? yours_of(aside.path, aside.aside) : aside_name.starts_with(name + std::string(ASIDE_NAME_MARK));
      const bool at_written = written.contains(path);
      const bool its = at_written || (!aside.keep && update && (recorded || replaced->files.contains(path)));
      if (aside.aside.parent_path() != aside.path.parent_path() || !named || !its ||
          by_path.contains(files::path_key(aside.aside))) {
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
    if (!recorded) {
      // What it takes back is what the install created: none of it a file
      // installed.toml lists. A temporary name is only ever the install's,
      // beside the file it is moved to, and no copy it set aside.
      std::set<std::string> set_aside;
      for (const PendingAside& aside : pending.aside) set_aside.insert(files::path_key(aside.aside));
      for (const PendingFile& file : pending.file) {
        if (auto other = recorded_by_other(file.path)) return other;
        if (file.temporary.empty()) continue;
        if (file.temporary.parent_path() != file.path.parent_path() || !temporary_of(file.path, file.temporary) ||
            by_path.contains(files::path_key(file.temporary)) || set_aside.contains(files::path_key(file.temporary))) {
          return format(BAD_TEMPORARY, files::path_text(file.temporary));
        }
      }
    }
    return std::nullopt;
  }

  // A removal.
  if (!pending.aside.empty()) return std::string(REMOVAL_SETS_ASIDE);
  if (recorded) return std::nullopt;  // all it has left to do is to forget the stamps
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
    if (const auto other = kept.find(files::path_key(file.path)); other != kept.end()) {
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

// Whether a change of a cut-off install was made: surely, perhaps (the one
// after the last its tally counts, or any when it kept no tally), or not.
enum class Step : std::uint8_t { no, maybe, yes };

// How far a cut-off install went, as its tally counts its changes (the order
// transaction.hpp tells: temporary files made, files set aside, files moved
// into place, old copies deleted), each kind in the journal's order.
struct Progress {
  bool counted = false;  // a tally stands; without one, what stands is all there is to go by
  bool digests = false;  // the journal holds every file's digest: every temporary file was made
  std::size_t files = 0;
  std::size_t asides = 0;
  std::size_t made = 0;       // temporary files made
  std::size_t set_aside = 0;  // files set aside
  std::size_t placed = 0;     // files moved into place
  std::size_t dropped = 0;    // old copies deleted once the record was written

  // Whether the install made the file's temporary: its digests were
  // journaled once every temporary was made, and before that its tally counts
  // those it made. (The one after them stays: a file someone else put at a
  // name the install hadn't made yet is never its own.)
  bool made_temporary(const PendingFile& file, std::size_t index) const {
    return !file.temporary.empty() && (!file.digest.empty() || index < made);
  }
  // Whether it set the `index`-th aside's file aside: the first one it
  // hadn't counted perhaps, once its digests were journaled.
  Step set_aside_step(std::size_t index) const {
    if (!counted) return Step::maybe;
    if (index < set_aside) return Step::yes;
    return index == set_aside && made == files && digests ? Step::maybe : Step::no;
  }
  // Whether it moved the `index`-th file into place: the first one it hadn't
  // counted perhaps, once every file was set aside.
  Step placed_step(std::size_t index) const {
    if (!counted) return Step::maybe;
    if (index < placed) return Step::yes;
    return index == placed && set_aside == asides && made == files && digests ? Step::maybe : Step::no;
  }
  // Whether the `index`-th old copy (of the asides not kept) is deleted for
  // certain once the record was written; the first it hadn't counted may be,
  // and is deleted again (nothing but the copy can have stood there).
  bool surely_dropped(std::size_t index) const { return counted && index < dropped; }
};

// How far the install went by its tally, or why the tally (and so the
// journal) can't be trusted: a link, anything but a plain file, or a count of
// more changes than the install could have made by then. Without a tally it
// went by what stands (not counted). The error is the system's.
korvex::Result<std::variant<Progress, std::string>, std::string> progress_of(const files::ConfinedFolder& folder,
                                                                             const fs::path& record,
                                                                             const Pending& pending, bool recorded) {
  Progress progress;
  progress.files = pending.file.size();
  progress.asides = pending.aside.size();
  progress.digests = std::all_of(pending.file.begin(), pending.file.end(),
                                 [](const PendingFile& file) { return !file.digest.empty(); });
  const std::size_t old_copies = static_cast<std::size_t>(
      std::count_if(pending.aside.begin(), pending.aside.end(), [](const PendingAside& aside) { return !aside.keep; }));
  const std::size_t placing = 2 * progress.files + progress.asides;  // every change before the record
  const fs::path tally = tally_path(record);
  const auto refused = [&](std::string_view why) {
    return std::variant<Progress, std::string>(format(TALLY_REFUSED, files::path_text(tally), why));
  };
  auto bytes = files::read_regular_file(folder, tally.filename(), placing + old_copies);
  if (!bytes) {
    switch (bytes.error().refusal) {
      case files::Refusal::link: return refused(files::LINK_NOT_FOLLOWED);
      case files::Refusal::not_plain: return refused(files::NOT_PLAIN_FILE);
      case files::Refusal::too_big: return refused(TALLY_TOO_FAR);
      case files::Refusal::failed: break;
    }
    auto there = folder.kind(tally.filename());
    if (there && *there == files::EntryKind::none) return std::variant<Progress, std::string>(progress);
    return korvex::Err{path_error(tally, bytes.error().text)};
  }
  const std::size_t count = bytes->size();
  // Nothing is set aside before every digest is journaled, and no old copy
  // deleted before the record is written.
  if ((count > progress.files && !progress.digests) || (!recorded && count > placing)) return refused(TALLY_TOO_FAR);
  progress.counted = true;
  std::size_t left = count;
  const auto take = [&](std::size_t most) {
    const std::size_t taken = std::min(left, most);
    left -= taken;
    return taken;
  };
  progress.made = take(progress.files);
  progress.set_aside = take(progress.asides);
  progress.placed = take(progress.files);
  progress.dropped = left;
  return std::variant<Progress, std::string>(progress);
}

// What stands at each file settling would delete, put back or read, walked
// from the item folders without following links: a link or a junction on the
// way or at the file, or something that isn't a file there, refuses the
// journal before anything changes. (The folders it removes are removed only
// when empty, every failure passed over.) The error is the system's, which
// leaves the journal for another try.
korvex::Result<std::optional<std::string>, std::string> walk_first(const ContentDirs& dirs, const Pending& pending,
                                                                   bool recorded, const Progress& progress) {
  std::vector<const fs::path*> acted_on;
  if (pending.operation == INSTALLING) {
    if (!recorded) {
      for (std::size_t i = 0; i < pending.file.size(); ++i) {
        const PendingFile& file = pending.file[i];
        acted_on.push_back(&file.path);
        if (progress.made_temporary(file, i) && progress.placed_step(i) != Step::yes) {
          acted_on.push_back(&file.temporary);
        }
      }
      for (std::size_t i = 0; i < pending.aside.size(); ++i) {
        if (progress.set_aside_step(i) == Step::no) continue;  // what stands there isn't its own
        acted_on.push_back(&pending.aside[i].aside);
        acted_on.push_back(&pending.aside[i].path);
      }
    } else {
      std::size_t old_copy = 0;
      for (const PendingAside& aside : pending.aside) {
        if (aside.keep) continue;  // the player's, left as it is
        if (!progress.surely_dropped(old_copy++)) acted_on.push_back(&aside.aside);
      }
    }
  } else if (!recorded) {
    for (const PendingFile& file : pending.file) acted_on.push_back(&file.path);
  }
  RootedFolders folders(content_folders(dirs));
  for (const fs::path* path : acted_on) {
    auto holder = folders.holder_of(*path);
    auto kind =
        holder ? holder->first->kind(holder->second) : files::Confined<files::EntryKind>(korvex::Err{holder.error()});
    if (!kind) {
      switch (kind.error().kind) {
        case files::ConfinedError::Kind::missing: continue;
        case files::ConfinedError::Kind::link:
          return std::optional<std::string>(format(LINK_ON_THE_WAY, files::path_text(kind.error().path)));
        case files::ConfinedError::Kind::not_file:
        case files::ConfinedError::Kind::exists:
          return std::optional<std::string>(format(NOT_A_FILE_THERE, files::path_text(kind.error().path)));
        case files::ConfinedError::Kind::held:
        case files::ConfinedError::Kind::more_names:
        case files::ConfinedError::Kind::other: return confined_failure(kind.error());
      }
    }
    if (*kind == files::EntryKind::link) {
      return std::optional<std::string>(format(LINK_ON_THE_WAY, files::path_text(*path)));
    }
    if (*kind != files::EntryKind::none && *kind != files::EntryKind::file) {
      return std::optional<std::string>(format(NOT_A_FILE_THERE, files::path_text(*path)));
    }
  }
  return std::optional<std::string>();
}

// What a journal refused leaves undone, as the player reads it.
std::string unsettled(const Pending* pending, bool recorded) {
  if (pending == nullptr || (pending->operation != INSTALLING && pending->operation != REMOVING)) {
    return std::string(UNSETTLED_UNKNOWN);
  }
  if (pending->operation == INSTALLING) {
    return recorded ? format(UNSETTLED_INSTALL_RECORDED, pending->package)
                    : format(UNSETTLED_INSTALL, pending->package);
  }
  return recorded ? format(UNSETTLED_REMOVAL_RECORDED, pending->package) : format(UNSETTLED_REMOVAL, pending->package);
}

// Moves the journal aside, untouched (a link or a pipe moves as itself), and
// gives the sentence for the player.
korvex::Result<std::string, std::string> set_aside(const files::ConfinedFolder& folder, const fs::path& journal,
                                                   std::string_view why, std::string_view left) {
  auto moved = folder.move_refused(journal.filename(), files::refused_stamp());
  if (!moved) return confined_failure(moved.error());
  return format(JOURNAL_SET_ASIDE, files::path_text(journal), why, files::path_text(folder.path() / *moved), left);
}

// Takes an install back: what it created goes, what it set aside comes back,
// the folders it made go when empty, going by its tally (`progress`). A
// file it hadn't set aside yet is the old copy itself, and stays, and so
// does whatever stands at its aside's name. What stands at a file's name is
// the install's only when the install moved it there and it holds what the
// install wrote (its digest; a move cut off before it was counted is told by
// the temporary file standing no more): anything else there stays, and the
// old copy set aside beside it too. A file at a name an installed package
// records (an update's, where the version it replaces had a file the player
// had deleted since) stays whatever it holds. What stands at a temporary name
// the install made and hadn't moved into place yet is the install's whatever
// it holds; a name it hadn't made yet, or had let go of, keeps what stands
// there. A file an update set aside to take out comes back where nothing
// stands at its name. (A journal without a tally is taken back by what
// stands alone, as it was then: whatever stands at a temporary name goes, and
// a file holding its digest; and one written before installs recorded
// digests loses whatever stands at its files' names.)
korvex::Result<void, std::string> take_back(const ContentDirs& dirs, const Pending& pending, const Progress& progress,
                                            const std::vector<Installed>& entries) {
  RootedFolders folders(content_folders(dirs));
  std::map<fs::path, std::size_t> asides;  // by the path set aside, its place among the asides
  for (std::size_t i = 0; i < pending.aside.size(); ++i) asides.emplace(pending.aside[i].path, i);
  std::set<std::string, std::less<>> listed;
  for (const Installed& entry : entries) {
    for (const auto& [path, digest] : entry.files) listed.insert(korvex_base::text::path_key(path));
  }
  std::set<fs::path> written;
  for (const PendingFile& file : pending.file) written.insert(file.path);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t index = 0; index < pending.file.size(); ++index) {
    const PendingFile& file = pending.file[index];
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    const files::ConfinedFolder& folder = *holder->first;
    const fs::path& name = holder->second;
    Step placed = progress.placed_step(index);
    if (progress.made_temporary(file, index) && placed != Step::yes) {
      auto there = folder.kind(file.temporary.filename());
      if (!there) return confined_failure(there.error());
      if (*there != files::EntryKind::none) {
        if (auto removed = folder.remove_file(file.temporary.filename()); !removed) {
          return confined_failure(removed.error());
        }
        if (progress.counted) placed = Step::no;  // still under its temporary name: never moved
      }
    }
    const auto written_there = [&]() -> korvex::Result<bool, std::string> {
      if (file.digest.empty() && file.temporary.empty()) return true;  // a journal from before digests
      if (file.digest.empty() || placed == Step::no) {
        // Nothing of it was moved to its own name.
        auto kind = folder.kind(name);
        if (!kind) return confined_failure(kind.error());
        return *kind == files::EntryKind::none;
      }
      auto now = confined_digest(folder, name, buffer);
      if (!now) {
        if (now.error().kind == files::ConfinedError::Kind::missing) return true;
        return confined_failure(now.error());
      }
      return *now == file.digest;
    };
    const auto aside = asides.find(file.path);
    if (aside != asides.end()) {
      if (progress.set_aside_step(aside->second) == Step::no) continue;
      const fs::path& aside_name = pending.aside[aside->second].aside;
      auto kept = folder.kind(aside_name.filename());
      if (!kept) return confined_failure(kept.error());
      if (*kept == files::EntryKind::none) continue;
      auto ours = written_there();
      if (!ours) return korvex::Err{std::move(ours).error()};
      if (!*ours) continue;
      auto back = folder.move_over(aside_name.filename(), name, files::Flush::no);
      if (!back) return confined_failure(back.error());
      continue;
    }
    if (listed.contains(files::path_key(file.path))) continue;
    auto ours = written_there();
    if (!ours) return korvex::Err{std::move(ours).error()};
    if (!*ours) continue;
    if (auto removed = folder.remove_file(name); !removed) return confined_failure(removed.error());
  }
  for (std::size_t index = 0; index < pending.aside.size(); ++index) {
    const PendingAside& aside = pending.aside[index];
    if (written.contains(aside.path) || progress.set_aside_step(index) == Step::no) continue;
    auto holder = folders.holder_of(aside.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    const files::ConfinedFolder& folder = *holder->first;
    auto kept = folder.kind(aside.aside.filename());
    if (!kept) return confined_failure(kept.error());
    if (*kept == files::EntryKind::none) continue;
    auto there = folder.kind(holder->second);
    if (!there) return confined_failure(there.error());
    if (*there != files::EntryKind::none) continue;  // something else stands there since: both stay
    if (auto back = folder.move_new(aside.aside.filename(), holder->second); !back) {
      return confined_failure(back.error());
    }
  }
  folders.forget();
  for (auto folder = pending.folders.rbegin(); folder != pending.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    if (holder) (void)holder->first->remove_folder(holder->second);
    folders.forget();
  }
  return korvex::ok();
}

// Drops the old copies an install that was recorded had set aside, but for
// those its tally counts as deleted already (whatever stands at their names
// since is someone else's).
korvex::Result<void, std::string> drop_asides(const ContentDirs& dirs, const Pending& pending,
                                              const Progress& progress) {
  RootedFolders folders(content_folders(dirs));
  std::size_t old_copy = 0;
  for (const PendingAside& aside : pending.aside) {
    if (aside.keep) continue;  // the player's
    if (progress.surely_dropped(old_copy++)) continue;
    auto holder = folders.holder_of(aside.aside);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  return korvex::ok();
}

// Carries a removal to its end: each file still holding what was installed
// goes, the emptied folders go, the record is written.
korvex::Result<void, std::string> carry_on(const ContentDirs& dirs, const Pending& pending) {
  RootedFolders folders(content_folders(dirs));
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    auto now = confined_digest(*holder->first, holder->second, buffer);
    if (!now) {
      if (now.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(now.error());
    }
    if (*now != file.digest) continue;  // changed since: it stays, as a removal keeps it
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  folders.forget();
  for (const fs::path& folder : pending.folders) {
    auto split = folders.split(folder);
    if (!split || split->second.empty()) continue;
    auto parent = files::ConfinedFolder::open_root(split->first);
    if (!parent) continue;
    auto holder = parent->open(split->second.parent_path());
    if (holder) (void)prune_empty_folders(*holder, split->second.filename());
  }
  return write_installed_text(pending.record, dirs.record);
}

}  // namespace

fs::path temporary_beside(const fs::path& path) {
  return files::temporary_name(path.parent_path() / files::path_from_utf8(temporary_start(path)));
}

fs::path yours_beside(const fs::path& path, unsigned number) {
  std::string name = name_start(path, YOURS_NAME_START) + std::string(YOURS_MARK);
  if (number > 1) name += format("-{}", number);
  return path.parent_path() / files::path_from_utf8(name);
}

std::vector<fs::path> content_folders(const ContentDirs& dirs) {
  std::vector<fs::path> folders;
  for (const fs::path* folder : {&dirs.routers, &dirs.scenarios, &dirs.addons, &dirs.devices}) {
    if (!folder->empty()) folders.push_back(*folder);
  }
  return folders;
}

korvex::Result<Pending, std::string> parse_pending(std::string_view text) {
  auto pending = record::from_toml<Pending>(text, {record::KeyOrder::document});
  if (!pending) return korvex::Err{pending.error().render()};
  return std::move(*pending);
}

korvex::Result<std::string, std::string> pending_text(const Pending& pending) { return record::to_toml(pending); }

fs::path journal_path(const fs::path& record) {
  fs::path path = record;
  path += ".journal";
  return path;
}

fs::path tally_path(const fs::path& record) {
  fs::path path = journal_path(record);
  path += ".made";
  return path;
}

korvex::Result<std::string, std::string> record_digest(const fs::path& record) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(record, error))) return std::string();
  auto bytes = record_bytes(record);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  return file_digest(*bytes);
}

namespace {

fs::path lock_path(const fs::path& record) {
  fs::path path = record;
  path += ".lock";
  return path;
}

}  // namespace

korvex::Result<files::FileLock, std::string> lock_record(const fs::path& record) {
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  const fs::path name = lock_path(record).filename();
  // A lock given back a moment ago may still be held for an instant by a
  // process another thread is starting (it holds a copy of the descriptor
  // until it runs its program): a holder is given a little while to be gone.
  const auto deadline = std::chrono::steady_clock::now() + LOCK_PATIENCE;
  for (;;) {
    auto lock = (*folder)->try_lock(name);
    if (lock) return std::move(*lock);
    if (lock.error().kind != files::ConfinedError::Kind::held) return korvex::Err{own_place_error(lock.error())};
    if (std::chrono::steady_clock::now() >= deadline) return korvex::Err{std::string(CONTENT_BUSY)};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

korvex::Result<std::optional<std::string>, std::string> settle(const ContentDirs& dirs) {
  const fs::path& record = dirs.record;
  const fs::path journal = journal_path(record);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal, error))) return std::optional<std::string>();
  auto folder = files::ConfinedFolder::open_root(journal.has_parent_path() ? journal.parent_path() : fs::path("."));
  if (!folder) return confined_failure(folder.error());
  const auto refuse = [&](std::string_view why, const Pending* pending,
                          bool recorded) -> korvex::Result<std::optional<std::string>, std::string> {
    auto told = set_aside(*folder, journal, why, unsettled(pending, recorded));
    if (!told) return korvex::Err{std::move(told).error()};
    return std::optional<std::string>(std::move(*told));
  };

  // A plain file of a journal's size, read as no more than that.
  auto bytes = files::read_regular_file(*folder, journal.filename(), JOURNAL_CAP);
  if (!bytes) {
    switch (bytes.error().refusal) {
      case files::Refusal::link: return refuse(JOURNAL_LINKED, nullptr, false);
      case files::Refusal::not_plain: return refuse(JOURNAL_NOT_PLAIN, nullptr, false);
      case files::Refusal::too_big: return refuse(files::bigger_than_text("it", JOURNAL_CAP), nullptr, false);
      case files::Refusal::failed: break;
    }
    if (!fs::exists(fs::symlink_status(journal, error))) return std::optional<std::string>();  // gone meanwhile
    return korvex::Err{path_error(journal, bytes.error().text)};
  }
  if (!korvex_base::utf8::is_valid(*bytes)) return refuse(format(JOURNAL_UNREADABLE, files::NOT_UTF8), nullptr, false);
  auto pending = record::from_toml<Pending>(*bytes, {record::KeyOrder::document});
  if (!pending) return refuse(format(JOURNAL_UNREADABLE, pending.error().message), nullptr, false);

  auto now = record_now(record);
  if (!now) return korvex::Err{std::move(now).error()};
  const bool recorded = now->digest != pending->before;
  if (auto why = distrust(dirs, *pending, *now, recorded)) return refuse(*why, &*pending, recorded);
  Progress progress;
  if (pending->operation == INSTALLING) {
    auto read = progress_of(*folder, record, *pending, recorded);
    if (!read) return korvex::Err{std::move(read).error()};
    if (const auto* why = std::get_if<std::string>(&*read)) return refuse(*why, &*pending, recorded);
    progress = std::get<Progress>(*read);
  }
  auto walked = walk_first(dirs, *pending, recorded, progress);
  if (!walked) return korvex::Err{std::move(walked).error()};
  if (*walked) return refuse(**walked, &*pending, recorded);

  korvex::Result<void, std::string> settled = korvex::ok();
  if (pending->operation == INSTALLING) {
    settled = recorded ? drop_asides(dirs, *pending, progress) : take_back(dirs, *pending, progress, now->entries);
  } else {
    if (!recorded) settled = carry_on(dirs, *pending);
    if (settled) (void)remove_stamps(record, pending->package);
  }
  if (!settled) return korvex::Err{std::move(settled).error()};
  if (auto finished = finish(record); !finished) return korvex::Err{std::move(finished).error()};
  return std::optional<std::string>();
}

korvex::Result<Settled, std::string> lock_and_settle(const ContentDirs& dirs) {
  auto lock = lock_record(dirs.record);
  if (!lock) return korvex::Err{std::move(lock).error()};
  auto settled = settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return Settled{std::move(*lock), std::move(*settled)};
}

bool journal_stands(const ContentDirs& dirs) {
  std::error_code error;  // (set for nothing there too; any other failure counts as something)
  return fs::symlink_status(journal_path(dirs.record), error).type() != fs::file_type::not_found;
}

bool anything_to_act_on(const ContentDirs& dirs, std::string_view id) {
  if (journal_stands(dirs)) return true;
  auto entries = read_installed_to_change(dirs.record);
  return !entries || find_installed(*entries, id) != nullptr;
}

std::optional<std::string> settle_for_showing(const ContentDirs& dirs) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal_path(dirs.record), error))) return std::nullopt;
  // Not waiting: an operation under way settles it itself. A link where the
  // lock belongs is never followed: nothing is made through it, and the
  // player is told why nothing was settled.
  auto folder = own_record_folder(dirs.record, false);
  if (!folder || !*folder) return std::nullopt;
  auto lock = (*folder)->try_lock(lock_path(dirs.record).filename());
  if (!lock) {
    if (lock.error().kind == files::ConfinedError::Kind::link) return own_place_error(lock.error());
    return std::nullopt;
  }
  auto settled = settle(dirs);
  if (!settled) return std::nullopt;
  return std::move(*settled);
}

korvex::Result<void, std::string> begin(const fs::path& record, const Pending& pending) {
  auto text = pending_text(pending);
  if (!text) return korvex::Err{std::move(text).error()};
  const fs::path journal = journal_path(record);
  // Never one that settling wouldn't read back.
  if (text->size() > JOURNAL_CAP) return korvex::Err{path_error(journal, files::bigger_than_text("it", JOURNAL_CAP))};
  // Written through the record's folder, never through a link at its name.
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  auto written = (*folder)->write_whole(journal.filename(), *text, files::Flush::yes);
  if (!written) return korvex::Err{own_place_error(written.error())};
  return korvex::ok();
}

korvex::Result<files::AppendedFile, std::string> begin_install(const fs::path& record, const Pending& pending) {
  // Never a tally of another install's counted for this one.
  auto folder = own_record_folder(record, true);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  const fs::path tally = tally_path(record).filename();
  if (auto removed = (*folder)->remove_file(tally); !removed) return korvex::Err{own_place_error(removed.error())};
  if (auto begun = begin(record, pending); !begun) return korvex::Err{std::move(begun).error()};
  auto made = (*folder)->make_appended(tally);
  if (!made) {
    (void)finish(record);  // nothing changed yet
    return korvex::Err{own_place_error(made.error())};
  }
  return std::move(*made);
}

korvex::Result<void, std::string> finish(const fs::path& record) {
  const fs::path journal = journal_path(record);
  auto folder = own_record_folder(record, false);
  if (!folder) return korvex::Err{own_place_error(folder.error())};
  if (!*folder) return korvex::ok();
  auto removed = (*folder)->remove_file(journal.filename());
  if (!removed) return korvex::Err{own_place_error(removed.error())};
  // Without its journal a tally counts for nothing (the next install removes
  // one left before it writes its own journal).
  (void)(*folder)->remove_file(tally_path(record).filename());
  return korvex::ok();
}

namespace {

// The parts of `path` after `root` when `path` begins with exactly the parts
// of `root` and holds no "." or ".." after them (how the content operations
// build their paths); none otherwise.
std::optional<fs::path> plainly_below(const fs::path& root, const fs::path& path) {
  auto part = path.begin();
  for (const fs::path& wanted : root) {
    if (wanted.empty()) continue;  // a trailing separator
    if (part == path.end() || *part != wanted) return std::nullopt;
    ++part;
  }
  fs::path below;
  for (; part != path.end(); ++part) {
    if (*part == "." || *part == ".." || part->empty()) return std::nullopt;
    below /= *part;
  }
  return below;
}

std::optional<fs::path> below_one_of(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const fs::path& root : roots) {
    if (root.empty()) continue;
    auto below = plainly_below(root, path);
    if (!below || below->empty()) continue;
    // Each part a name the checked join gives (so never one Windows reads as
    // another: a stream, a device, a name ending in a dot or a blank).
    for (const fs::path& part : *below) {
      if (!files::join_name(fs::path(), files::path_text(part))) return std::nullopt;
    }
    return below;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> RootedFolders::split(const fs::path& path) const {
  std::optional<std::pair<fs::path, fs::path>> best;
  for (const fs::path& root : roots_) {
    auto below = plainly_below(root, path);
    if (!below) below = files::relative_below(root, path);
    if (!below) continue;
    // The deepest root that holds the path is its own.
    if (!best || std::distance(root.begin(), root.end()) > std::distance(best->first.begin(), best->first.end())) {
      best.emplace(root, std::move(*below));
    }
  }
  return best;
}

korvex::Result<std::pair<const files::ConfinedFolder*, fs::path>, files::ConfinedError> RootedFolders::holder_of(
    const fs::path& path) {
  // Most paths asked about lie in a folder asked about just before.
  const fs::path parent = path.parent_path();
  if (const auto known = held_.find(parent.native()); known != held_.end()) {
    return std::pair<const files::ConfinedFolder*, fs::path>(known->second, path.filename());
  }
  auto split = this->split(path);
  if (!split || split->second.empty()) {
    return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::other, path, std::string(OUTSIDE_CONTENT)}};
  }
  const auto& [root, below] = *split;
  const fs::path folder = root / below.parent_path();
  auto held = open_.find(folder);
  if (held == open_.end()) {
    auto top = open_.find(root);
    if (top == open_.end()) {
      auto opened = files::ConfinedFolder::open_root(root);
      if (!opened) return korvex::Err{std::move(opened).error()};
      top = open_.emplace(root, std::move(*opened)).first;
    }
    if (below.parent_path().empty()) {
      held = top;
    } else {
      auto opened = top->second.open(below.parent_path());
      if (!opened) return korvex::Err{std::move(opened).error()};
      held = open_.emplace(folder, std::move(*opened)).first;
    }
  }
  held_.emplace(parent.native(), &held->second);
  return std::pair<const files::ConfinedFolder*, fs::path>(&held->second, below.filename());
}

std::optional<fs::path> prune_empty_folders(const files::ConfinedFolder& folder, const fs::path& name) {
  if (folder.remove_folder(name)) return std::nullopt;  // empty already (or gone)
  // The folders being walked, outermost first, each with the folders it held
  // when it was listed and how far that went: a walk of bounded depth (so of
  // bounded memory, descriptors and stack), never a recursion.
  struct Level {
    files::ConfinedFolder folder;
    fs::path name;
    std::vector<fs::path> inner;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  levels.reserve(files::MOST_TREE_DEPTH);
  std::optional<fs::path> too_deep;
  const auto enter = [&](const files::ConfinedFolder& holder, const fs::path& entry) {
    if (levels.size() == files::MOST_TREE_DEPTH) {
      if (!too_deep) too_deep = holder.path() / entry;
      return;
    }
    auto opened = holder.open(entry);
    if (!opened) return;
    auto entries = opened->list();
    if (!entries) return;
    std::vector<fs::path> inner;
    for (files::FolderEntry& listed : *entries) {
      if (listed.kind == files::EntryKind::folder) inner.push_back(std::move(listed.name));
    }
    levels.push_back(Level{std::move(*opened), entry, std::move(inner), 0});
  };
  enter(folder, name);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.inner.size()) {
      const fs::path& entry = level.inner[level.next++];
      if (!level.folder.remove_folder(entry)) enter(level.folder, entry);  // not empty: its own folders first
      continue;
    }
    // Walked: it is let go of (Windows removes no folder that is held) and
    // removed from the folder holding it when it is empty now.
    const fs::path walked = std::move(level.name);
    levels.pop_back();
    (void)(levels.empty() ? folder : levels.back().folder).remove_folder(walked);
  }
  return too_deep;
}

}  // namespace korvex_content::content
