// Settling what a cut-off operation left: its journal read and judged, what
// stands at the paths it acts on looked at first, then the install taken
// back (settle_install.hpp) or the removal carried to its end.
#include "content/settle.hpp"

#include <system_error>
#include <variant>
#include <vector>

#include "content/distrust.hpp"
#include "content/install_internal.hpp"
#include "content/installed_text.hpp"
#include "content/journal.hpp"
#include "content/own_folders.hpp"
#include "content/rooted_folders.hpp"
#include "content/settle_install.hpp"
#include "content/stamps.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_platform::files::path_error;
using korvex_records::format;

namespace {

// Why a journal is refused, as the player reads it between parentheses.
constexpr std::string_view JOURNAL_LINKED = files::LINK_NOT_FOLLOWED;
constexpr std::string_view JOURNAL_NOT_PLAIN = files::NOT_PLAIN_FILE;
constexpr std::string_view JOURNAL_UNREADABLE = "it doesn't read as a journal: {}";
constexpr std::string_view LINK_ON_THE_WAY = "`{}` is a link or a junction, which Korvex never follows";
constexpr std::string_view NOT_A_FILE_THERE = "what stands at `{}` isn't a file";
constexpr std::string_view EARLIER_FORM = "it was written by an earlier Korvex, and says too little to be checked";
constexpr std::string_view RECORD_CHANGED =
    "the list of installed packages is neither the one it began with nor the one it was writing";

// What stands at each file settling would delete, put back or read, walked
// from the item folders without following links: a link or a junction on the
// way or at the file, or something that isn't a file there, refuses the
// journal before anything changes. (The folders it removes are removed only
// when empty, every failure passed over.) The error is the system's, which
// leaves the journal for another try.
korvex::Result<std::optional<std::string>, std::string> walk_first(const ContentDirs& dirs, const Pending& pending,
                                                                   bool recorded, Toward toward) {
  std::vector<ActedOn> acted_on;
  if (pending.operation == INSTALLING) {
    acted_on = install_acted_on(pending, toward);
  } else if (!recorded) {
    for (const PendingFile& file : pending.file) {
      acted_on.push_back({&file.path});
      if (!file.temporary.empty()) acted_on.push_back({&file.temporary});
    }
  }
  RootedFolders folders(content_folders(dirs));
  for (const auto& [path, folder] : acted_on) {
    auto kind = folders.kind_of(*path);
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
    if (*kind != files::EntryKind::none && *kind != files::EntryKind::file &&
        (!folder || *kind != files::EntryKind::folder)) {
      return std::optional<std::string>(format(NOT_A_FILE_THERE, files::path_text(*path)));
    }
  }
  return std::optional<std::string>();
}

// The version an install's journal goes to by the record as it stands: the
// one it wrote, or the one it began with (also where it writes the record
// as it was, which what stands decides then); or why the journal can't be
// trusted.
korvex::Result<Toward, std::string> install_toward(const Pending& pending, const std::string& now) {
  if (pending.after.empty()) return korvex::Err{std::string(EARLIER_FORM)};
  if (now == pending.after && pending.after != pending.before) return Toward::after;
  if (now == pending.before) return Toward::before;
  return korvex::Err{std::string(RECORD_CHANGED)};
}

// Whether every file of the install stands in place, holding what it wrote
// (a file that can't be read isn't).
bool all_in_place(const ContentDirs& dirs, const Pending& pending) {
  RootedFolders folders(content_folders(dirs));
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const PendingFile& file : pending.file) {
    auto kind = folders.kind_of(file.path);
    if (!kind || *kind != files::EntryKind::file) return false;
    auto holder = folders.holder_of(file.path);
    if (!holder) return false;
    auto now = confined_digest(*holder->first, holder->second, buffer);
    if (!now || *now != file.digest) return false;
  }
  return true;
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

// Moves the journal aside, untouched (a link or a pipe moves as itself): the
// path it is kept at.
korvex::Result<fs::path, std::string> journal_aside(const files::ConfinedFolder& folder, const fs::path& journal) {
  auto moved = folder.move_refused(journal.filename(), files::refused_stamp());
  if (!moved) return confined_failure(moved.error());
  return folder.path() / *moved;
}

// Moves the journal aside, and gives the sentence for the player.
korvex::Result<std::string, std::string> set_aside(const files::ConfinedFolder& folder, const fs::path& journal,
                                                   std::string_view why, std::string_view left) {
  auto moved = journal_aside(folder, journal);
  if (!moved) return korvex::Err{std::move(moved).error()};
  return format(JOURNAL_SET_ASIDE, files::path_text(journal), why, files::path_text(*moved), left);
}

// Carries a removal to its end: each file still holding what was installed
// goes, the emptied folders go, the record is written. The error names what
// it couldn't do.
korvex::Result<void, std::string> carry_on(const ContentDirs& dirs, const Pending& pending) {
  RootedFolders folders(content_folders(dirs));
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    auto there = holder->first->kind(holder->second);
    if (!there) return confined_failure(there.error());
    if (!file.temporary.empty() && *there == files::EntryKind::none) {
      // Moved away to be judged (nothing stands where it stood): deleted when
      // it holds what was installed. Anything else at that name stays as it
      // is: the removal put back what it found changed once moved, and let
      // go of the name once it deleted what it moved there.
      const fs::path aside = file.temporary.filename();
      auto moved = confined_digest(*holder->first, aside, buffer);
      if (moved && *moved == file.digest) {
        if (auto removed = holder->first->remove_file(aside); !removed) return confined_failure(removed.error());
      } else if (!moved && moved.error().kind != files::ConfinedError::Kind::missing) {
        return confined_failure(moved.error());
      }
      continue;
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
  for (const fs::path& folder : pending.folders) (void)prune_below_root(folders, folder);
  return write_installed_text(pending.record, dirs.record);
}

}  // namespace

korvex::Result<std::optional<std::string>, std::string> settle(const ContentDirs& dirs) {
  const fs::path& record = dirs.record;
  const fs::path journal = journal_path(record);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal, error))) return std::optional<std::string>();
  auto folder = files::ConfinedFolder::open_root(journal.has_parent_path() ? journal.parent_path() : fs::path("."));
  if (!folder) return confined_failure(folder.error());
  // What a write of the record or the journal cut off left beside them (the
  // next write would sweep it too).
  folder->remove_stale_temporaries(record.filename());
  folder->remove_stale_temporaries(journal.filename());
  const auto refuse = [&](std::string_view why, const Pending* pending,
                          bool recorded) -> korvex::Result<std::optional<std::string>, std::string> {
    auto told = set_aside(*folder, journal, why, unsettled(pending, recorded));
    if (!told) return korvex::Err{std::move(told).error()};
    (void)folder->remove_file(tally_path(record).filename());  // nothing without its journal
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
  auto pending = parse_pending(*bytes);
  if (!pending) return refuse(format(JOURNAL_UNREADABLE, pending.error()), nullptr, false);

  auto now = record_now(record);
  if (!now) return korvex::Err{std::move(now).error()};
  if (pending->operation != INSTALLING) {
    const bool recorded = now->digest != pending->before;
    if (auto why = distrust(dirs, *pending, *now, recorded)) return refuse(*why, &*pending, recorded);
    auto walked = walk_first(dirs, *pending, recorded, Toward::before);
    if (!walked) return korvex::Err{std::move(walked).error()};
    if (*walked) return refuse(**walked, &*pending, recorded);
    if (!recorded) {
      if (auto carried = carry_on(dirs, *pending); !carried) {
        // What it couldn't do is told, and its journal kept aside.
        auto moved = journal_aside(*folder, journal);
        if (!moved) return korvex::Err{std::move(moved).error()};
        return std::optional<std::string>(
            format(REMOVAL_NOT_FINISHED, pending->package, files::path_text(*moved), carried.error()));
      }
    }
    (void)remove_stamps(record, pending->package);
    if (auto finished = finish(record); !finished) return korvex::Err{std::move(finished).error()};
    return std::optional<std::string>();
  }

  // Which version an install goes to: the record tells whether it was
  // written; where the install writes the record as it was (a version
  // installed again), it goes on when every file stands in place.
  auto toward = install_toward(*pending, now->digest);
  if (!toward) return refuse(toward.error(), &*pending, false);
  const bool recorded = *toward == Toward::after;
  if (auto why = distrust(dirs, *pending, *now, recorded)) return refuse(*why, &*pending, recorded);
  auto counted = tally_counts(*folder, record, *pending);
  if (!counted) return korvex::Err{std::move(counted).error()};
  if (const auto* why = std::get_if<std::string>(&*counted)) return refuse(*why, &*pending, recorded);
  // (Where the record doesn't tell, the names either way are looked at
  // first: going back looks at them all.)
  const bool undecided = pending->after == pending->before;
  auto walked = walk_first(dirs, *pending, false, undecided ? Toward::before : *toward);
  if (walked && !*walked && undecided && all_in_place(dirs, *pending)) *toward = Toward::after;
  if (!walked) return korvex::Err{std::move(walked).error()};
  if (*walked) return refuse(**walked, &*pending, recorded);

  const auto left = settle_install(dirs, *pending, *toward, std::get<Counted>(*counted), now->entries);
  if (!left.empty()) {
    // What it couldn't put as the version needs it is told, and its journal
    // kept aside.
    auto moved = journal_aside(*folder, journal);
    if (!moved) return korvex::Err{std::move(moved).error()};
    (void)folder->remove_file(tally_path(record).filename());  // nothing without its journal
    const std::string aside = files::path_text(*moved);
    const std::string what = korvex_records::text::join(left, "; ");
    return std::optional<std::string>(*toward == Toward::before
                                          ? format(INSTALL_NOT_TAKEN_BACK, pending->package, aside, what)
                                          : format(INSTALL_NOT_FINISHED, pending->package, aside, what));
  }
  if (auto finished = finish(record); !finished) return korvex::Err{std::move(finished).error()};
  return std::optional<std::string>();
}

void sweep_leftovers(const ContentDirs& dirs) {
  auto folder = own_record_folder(dirs.record, false);
  if (!folder || !*folder) return;
  (*folder)->remove_all_stale_temporaries();
  remove_stale_stamps(dirs.record);
  remove_stale_kept_copies(dirs);
}

korvex::Result<Settled, std::string> lock_and_settle(const ContentDirs& dirs) {
  auto lock = lock_record(dirs.record);
  if (!lock) return korvex::Err{std::move(lock).error()};
  sweep_leftovers(dirs);
  auto settled = settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return Settled{std::move(*lock), std::move(*settled)};
}

bool journal_stands(const ContentDirs& dirs) {
  std::error_code error;  // (set for nothing there too; any other failure counts as something)
  return fs::symlink_status(journal_path(dirs.record), error).type() != fs::file_type::not_found;
}

korvex::Result<void, std::string> something_to_act_on(const ContentDirs& dirs, std::string_view id) {
  if (journal_stands(dirs)) return korvex::ok();
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  if (find_installed(*entries, id) == nullptr) return korvex::Err{format(NO_INSTALLED_PACKAGE, id)};
  return korvex::ok();
}

std::optional<std::string> settle_for_showing(const ContentDirs& dirs) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal_path(dirs.record), error))) return std::nullopt;
  // Not waiting: an operation under way settles it itself. A link where the
  // lock belongs is never followed: nothing is made through it, and the
  // player is told why nothing was settled.
  auto folder = own_record_folder(dirs.record, false);
  if (!folder || !*folder) return std::nullopt;
  auto lock = (*folder)->try_lock(lock_name(dirs.record));
  if (!lock) {
    if (lock.error().kind == files::ConfinedError::Kind::link) return own_place_error(lock.error());
    return std::nullopt;
  }
  // A settling that fails is said, so that no listing shows the record as
  // if it had settled.
  auto settled = settle(dirs);
  if (!settled) return std::move(settled).error();
  return std::move(*settled);
}

}  // namespace korvex_content::content
