// Settling what a cut-off operation left: its journal read and judged, what
// stands at the paths it acts on looked at first, then the install taken
// back (settle_install.hpp) or the removal carried to its end.
#include "content/settle.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "content/distrust.hpp"
#include "content/beside_names.hpp"
#include "content/moved_aside.hpp"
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
constexpr std::string_view RECORD_CHANGED =
    "the list of installed packages is neither the one it began with nor the one it was writing";

// What stands at each name settling acts on, walked from the item folders
// without following links: a link or a junction on the way or at a name, or
// something else than what may stand there (install_acted_on), refuses the
// journal before anything changes. (The folders it removes are removed only
// when empty.) The error is the system's, which leaves the journal for
// another try.
korvex::Result<std::optional<std::string>, std::string> walk_first(const ContentDirs& dirs, const Pending& pending,
                                                                   bool recorded, Toward toward) {
  std::vector<ActedOn> acted_on;
  if (pending.operation == INSTALLING) {
    acted_on = install_acted_on(pending, toward);
  } else {
    for (const PendingFile& file : pending.file) {
      if (!recorded) acted_on.push_back({file.path, ActedOn::Also::anything});
      if (!file.temporary.empty()) acted_on.push_back({file.temporary});
    }
  }
  RootedFolders folders(content_folders(dirs));
  for (const auto& [path, also] : acted_on) {
    auto kind = folders.kind_of(path);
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
      return std::optional<std::string>(format(LINK_ON_THE_WAY, files::path_text(path)));
    }
    const bool allowed = *kind == files::EntryKind::none || *kind == files::EntryKind::file ||
                         also == ActedOn::Also::anything ||
                         (also == ActedOn::Also::folder && *kind == files::EntryKind::folder);
    if (!allowed) return std::optional<std::string>(format(NOT_A_FILE_THERE, files::path_text(path)));
  }
  return std::optional<std::string>();
}

// The version an install's journal goes to by the record as it stands: the
// one it wrote, or the one it began with (also where it writes the record
// as it was, which what stands decides then: `undecided`); or why the
// journal can't be trusted. A journal of an earlier form, which doesn't
// tell the record it writes, goes back with the record it began with (or
// is undecided, where that record lists exactly the files it writes, each
// as it writes it: a version installed again) and on with any other.
struct Heading {
  Toward toward = Toward::before;
  bool undecided = false;
};
korvex::Result<Heading, std::string> install_toward(const Pending& pending, const RecordNow& now) {
  if (pending.after.empty()) {
    if (now.digest != pending.before) return Heading{Toward::after, false};
    // (A version whose files differ in number isn't the same, whatever the
    // files they share hold.)
    const Installed* own = find_installed(now.entries, pending.package);
    const bool as_written = own != nullptr && own->files.size() == pending.file.size() &&
                            std::all_of(pending.file.begin(), pending.file.end(), [&](const PendingFile& file) {
                              const auto found = own->files.find(files::path_text(file.path));
                              return found != own->files.end() && found->second == file.digest;
                            });
    return Heading{Toward::before, as_written && !pending.file.empty()};
  }
  if (now.digest == pending.after && pending.after != pending.before) return Heading{Toward::after, false};
  if (now.digest == pending.before) return Heading{Toward::before, pending.after == pending.before};
  return korvex::Err{std::string(RECORD_CHANGED)};
}

// Whether every file of the install stands in place, holding what it wrote.
// The error: a look the system failed.
files::Confined<bool> all_in_place(const ContentDirs& dirs, const Pending& pending) {
  RootedFolders folders(content_folders(dirs));
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      auto kind = folders.kind_after(file.path, std::move(holder).error());
      if (!kind) return korvex::Err{std::move(kind).error()};
      return false;  // no folder holding it
    }
    auto now = digest_if_file(*holder->first, holder->second, buffer);
    if (!now) return korvex::Err{std::move(now).error()};
    if (!*now || **now != file.digest) return false;
  }
  return true;
}

// The copies a journal's operation had made that stand (named as it names
// them, beside the files they are of): of the player's files it kept, and
// the old copies it set aside.
struct Copies {
  std::vector<std::string> yours;
  std::vector<std::string> old;
};
Copies copies_made(const ContentDirs& dirs, const Pending& pending) {
  RootedFolders folders(content_folders(dirs));
  Copies copies;
  const auto stands = [&](const fs::path& path) {
    auto kind = folders.kind_of(path);
    return kind && *kind == files::EntryKind::file;
  };
  for (const PendingAside& aside : pending.aside) {
    const bool named = aside.keep ? yours_of(aside.path, aside.aside) : old_copy_of(aside.path, aside.aside);
    if (!named || !stands(aside.aside)) continue;
    (aside.keep ? copies.yours : copies.old).push_back(files::path_text(aside.aside));
  }
  for (const PendingFile& file : pending.file) {
    if (pending.operation == REMOVING && !file.temporary.empty() && old_copy_of(file.path, file.temporary) &&
        stands(file.temporary)) {
      copies.old.push_back(files::path_text(file.temporary));
    }
    const fs::path spare = file.temporary.empty() ? fs::path() : spare_beside(file.path, file.temporary);
    if (pending.operation == INSTALLING && !spare.empty() && stands(spare)) {
      copies.old.push_back(files::path_text(spare));
    }
  }
  return copies;
}

// What a journal refused leaves undone, as the player reads it: what the
// operation was doing, and the copies it had made that stay where they are.
std::string unsettled(const ContentDirs& dirs, const Pending* pending, bool recorded) {
  if (pending == nullptr || (pending->operation != INSTALLING && pending->operation != REMOVING)) {
    return std::string(UNSETTLED_UNKNOWN);
  }
  std::string left;
  if (pending->operation == INSTALLING) {
    left =
        recorded ? format(UNSETTLED_INSTALL_RECORDED, pending->package) : format(UNSETTLED_INSTALL, pending->package);
  } else {
    left =
        recorded ? format(UNSETTLED_REMOVAL_RECORDED, pending->package) : format(UNSETTLED_REMOVAL, pending->package);
  }
  const Copies copies = copies_made(dirs, *pending);
  if (!copies.yours.empty()) left = format(UNSETTLED_YOURS_KEPT, left, korvex_records::text::join(copies.yours, ", "));
  if (!copies.old.empty()) left = format(UNSETTLED_OLD_COPIES, left, korvex_records::text::join(copies.old, ", "));
  return left;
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
// goes (moved aside to the name its journal gives first, and judged there),
// the emptied folders go, the record is written; once `recorded`, only what
// stands at the names it moved files to, and the emptied folders, are seen
// to. A file moved aside that holds anything else was written to while the
// removal ran: it is the player's, back where it stood or beside it. What
// isn't a file at a recorded name (a folder, or nothing: a folder on the
// way is gone or is a file) isn't the package's any more, and is passed
// over.
Settlement carry_on(const ContentDirs& dirs, const Pending& pending, bool recorded) {
  Settlement out;
  const auto failed = [&](const files::ConfinedError& error) {
    if (!out.refused) out.refused = files::confined_error_text(error);
  };
  const auto tell_kept = [&](const fs::path& path, const fs::path& kept) {
    out.kept.push_back(kept_phrase(path, kept, true));
  };
  RootedFolders folders(content_folders(dirs));
  std::vector<char> buffer(std::size_t{1} << 16);
  const auto held = [&](const files::ConfinedFolder& folder, const fs::path& name) {
    return digest_if_file(folder, name, buffer);
  };
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      // Gone with its folder, or below a file put in place of a folder (its
      // copy moved aside went with it); anything else wasn't looked at.
      if (auto kind = folders.kind_after(file.path, std::move(holder).error()); !kind) failed(kind.error());
      continue;
    }
    const files::ConfinedFolder& folder = *holder->first;
    const fs::path& name = holder->second;
    const fs::path away = file.temporary.filename();
    if (!away.empty()) {
      // What a removal cut off after moving the file aside left there.
      auto moved = held(folder, away);
      if (!moved) {
        failed(moved.error());
        continue;
      }
      if (*moved && **moved == file.digest) {
        if (auto removed = folder.remove_file(away); !removed) {
          failed(removed.error());
          continue;
        }
      } else if (*moved) {
        auto kept = back_or_beside(name, [&](const fs::path& to) { return folder.move_new(away, to); });
        if (!kept) {
          failed(kept.error());
          continue;
        }
        tell_kept(file.path, folder.path() / *kept);
        if (*kept == name) continue;  // the player's now, where it stood
      }
    }
    if (recorded) continue;  // (its file went before the record)
    auto now = held(folder, name);
    if (!now) {
      failed(now.error());
      continue;
    }
    if (!*now || **now != file.digest) continue;  // gone, or changed since: it stays, as a removal keeps it
    if (away.empty()) {
      if (auto removed = folder.remove_file(name); !removed) failed(removed.error());
      continue;
    }
    auto taken = take_away(folder, name, away, [&](const fs::path& moved) -> files::Confined<bool> {
      auto there = held(folder, moved);
      if (!there) return korvex::Err{std::move(there).error()};
      return *there && **there == file.digest;
    });
    if (!taken) {
      failed(taken.error());
    } else if (taken->kept) {
      tell_kept(file.path, *taken->kept);
    }
  }
  if (out.refused) return out;  // the record is written once every file is settled
  // The emptied folders go (also once recorded: a removal cut off before it
  // pruned them leaves them to settling); one it couldn't look into, or an
  // empty one the system keeps, stays, and is told.
  folders.forget();
  for (const fs::path& folder : pending.folders) {
    const std::vector<std::string> staying = folders_staying(prune_below_root(folders, folder));
    out.folders_left.insert(out.folders_left.end(), staying.begin(), staying.end());
  }
  if (out.refused || recorded) return out;
  if (auto written = write_installed_text(pending.record, dirs.record); !written) out.refused = written.error();
  return out;
}

// What settling kept of the player's, joined for its sentence; none when it
// kept nothing.
std::optional<std::string> kept_phrases(const Settlement& settled) {
  if (settled.kept.empty()) return std::nullopt;
  return korvex_records::text::join(settled.kept, "; ");
}

}  // namespace

korvex::Result<std::optional<std::string>, std::string> settle(const ContentDirs& dirs) {
  const fs::path& record = dirs.record;
  const fs::path journal = journal_path(record);
  // No journal is nothing to settle; a look that fails is no answer.
  auto folder = files::ConfinedFolder::open_root(journal.has_parent_path() ? journal.parent_path() : fs::path("."));
  if (!folder) {
    if (folder.error().kind == files::ConfinedError::Kind::missing) return std::optional<std::string>();
    return confined_failure(folder.error());
  }
  const auto journal_there = [&]() -> korvex::Result<bool, std::string> {
    auto there = folder->kind(journal.filename());
    if (!there) return confined_failure(there.error());
    return *there != files::EntryKind::none;
  };
  if (auto there = journal_there(); !there || !*there) {
    if (!there) return korvex::Err{std::move(there).error()};
    return std::optional<std::string>();
  }
  const auto refuse = [&](std::string_view why, const Pending* pending,
                          bool recorded) -> korvex::Result<std::optional<std::string>, std::string> {
    // (What it had made is looked at before the journal goes.)
    const std::string left = unsettled(dirs, pending, recorded);
    auto told = set_aside(*folder, journal, why, left);
    if (!told) return korvex::Err{std::move(told).error()};
    // Nothing of it stays without its journal: what stands at its tally's,
    // its note's or the note's room's name goes, or, where it is no file of
    // Korvex's (a link, a folder), is set aside as the journal is, so that
    // the next install finds its names free.
    for (const fs::path& side : side_names(record)) {
      if (folder->remove_file(side)) continue;
      auto kind = folder->kind(side);
      if (!kind || *kind == files::EntryKind::none || *kind == files::EntryKind::file) continue;
      if (auto moved = folder->move_refused(side, files::refused_stamp())) {
        *told += "; " + format(SIDE_SET_ASIDE, files::path_text(folder->path() / side),
                               files::path_text(folder->path() / *moved));
      }
    }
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
    auto there = journal_there();
    if (!there) return korvex::Err{std::move(there).error()};
    if (!*there) return std::optional<std::string>();  // gone meanwhile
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
    // What the system refused is said; the journal stays for the next
    // settling, which goes on from what stands.
    const Settlement carried = carry_on(dirs, *pending, recorded);
    if (carried.refused) return korvex::Err{*carried.refused};
    std::optional<std::string> told;
    if (auto kept = kept_phrases(carried)) told = format(REMOVAL_FINISHED_KEEPING_YOURS, pending->package, *kept);
    (void)remove_stamps(record, pending->package);
    if (auto finished = finish(record); !finished) return korvex::Err{std::move(finished).error()};
    return settled_sentence(std::move(told), carried.folders_left);
  }

  // Which version an install goes to: the record tells whether it was
  // written; where the install writes the record as it was (a version
  // installed again), it goes on when every file stands in place.
  auto heading = install_toward(*pending, *now);
  if (!heading) return refuse(heading.error(), &*pending, false);
  Toward toward = heading->toward;
  const bool recorded = toward == Toward::after;
  if (auto why = distrust(dirs, *pending, *now, recorded)) return refuse(*why, &*pending, recorded);
  auto counted = tally_counts(*folder, record, *pending);
  if (!counted) return korvex::Err{std::move(counted).error()};
  if (const auto* why = std::get_if<std::string>(&*counted)) return refuse(*why, &*pending, recorded);
  // (Where the record doesn't tell, the names either way are looked at
  // first: going back looks at them all.)
  auto walked = walk_first(dirs, *pending, false, heading->undecided ? Toward::before : toward);
  if (!walked) return korvex::Err{std::move(walked).error()};
  if (*walked) return refuse(**walked, &*pending, recorded);
  if (heading->undecided) {
    auto in_place = all_in_place(dirs, *pending);
    if (!in_place) return confined_failure(in_place.error());
    if (*in_place) toward = Toward::after;
  }

  // What the system refused is said; the journal stays for the next
  // settling, which goes on from what stands.
  const Settlement settled = settle_install(dirs, *pending, toward, std::get<Counted>(*counted), now->entries);
  if (settled.refused) return korvex::Err{*settled.refused};
  if (auto finished = finish(record); !finished) return korvex::Err{std::move(finished).error()};
  std::optional<std::string> told;
  if (const auto kept = kept_phrases(settled)) {
    told = toward == Toward::before ? format(TAKEN_BACK_KEEPING_YOURS, pending->package, *kept)
                                    : format(FINISHED_KEEPING_YOURS, pending->package, *kept);
  }
  return settled_sentence(std::move(told), settled.folders_left);
}

std::optional<std::string> sweep_leftovers(const ContentDirs& dirs) {
  auto folder = own_record_folder(dirs.record, false);
  if (!folder) return own_place_error(folder.error());
  if (!*folder) return std::nullopt;
  std::optional<std::string> unswept;
  for (auto swept :
       {(*folder)->remove_all_stale_temporaries(), remove_stale_stamps(dirs.record), remove_stale_kept_copies(dirs)}) {
    if (!swept && !unswept) unswept = own_place_error(swept.error());
  }
  return unswept;
}

korvex::Result<Settled, std::string> lock_and_settle(const ContentDirs& dirs) {
  auto lock = lock_record(dirs.record);
  if (!lock) return korvex::Err{std::move(lock).error()};
  // Sweeping is tidying up: what it couldn't look at or remove stays, and is
  // told; the operation goes on.
  auto unswept = sweep_leftovers(dirs);
  auto settled = settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  std::vector<std::string> left;
  if (unswept) left.push_back(std::move(*unswept));
  return Settled{std::move(*lock), settled_sentence(std::move(*settled), left)};
}

bool journal_stands(const ContentDirs& dirs) {
  // Looked at from the record's folder; a look that fails counts as
  // something, which settling then says.
  auto folder = own_record_folder(dirs.record, false);
  if (!folder) return true;
  if (!*folder) return false;
  auto kind = (*folder)->kind(journal_path(dirs.record).filename());
  return !kind || *kind != files::EntryKind::none;
}

korvex::Result<void, std::string> something_to_act_on(const ContentDirs& dirs, std::string_view id) {
  if (journal_stands(dirs)) return korvex::ok();
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  if (find_installed(*entries, id) == nullptr) return korvex::Err{format(NO_INSTALLED_PACKAGE, id)};
  return korvex::ok();
}

std::optional<std::string> settle_for_showing(const ContentDirs& dirs) {
  // Not waiting: an operation under way settles it itself. A link where the
  // lock belongs is never followed: nothing is made through it, and the
  // player is told why nothing was settled. A look that fails (the record's
  // folder, the lock, a listing of what is swept) is said too, so that no
  // listing shows the record as if it had settled.
  auto folder = own_record_folder(dirs.record, false);
  if (!folder) return own_place_error(folder.error());
  if (!*folder) return std::nullopt;
  // What writes of Korvex's own files cut off left is swept whether or not
  // a journal stands: only what processes that are gone left, which no
  // operation under way is writing.
  auto unswept = sweep_leftovers(dirs);
  // (A look at the journal that fails goes on to settling, which says why.)
  auto journal = (*folder)->kind(journal_path(dirs.record).filename());
  if (journal && *journal == files::EntryKind::none) return unswept;
  auto lock = (*folder)->try_lock(lock_name(dirs.record));
  if (!lock) {
    if (lock.error().kind == files::ConfinedError::Kind::held) return unswept;
    return own_place_error(lock.error());
  }
  auto settled = settle(dirs);
  if (!settled) return std::move(settled).error();
  if (unswept) return settled_sentence(std::move(*settled), {std::move(*unswept)});
  return std::move(*settled);
}

}  // namespace korvex_content::content
