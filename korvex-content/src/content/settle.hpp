// Settling what an operation on installed.toml cut off by a crash, a kill or
// a full disk left behind (its journal, journal.hpp), before the next
// operation, or a reader that shows the packages with the content folders at
// hand, reads the record:
//
//   - an install whose record wasn't written is taken back: the files it
//     created are deleted (only those still holding what it wrote, by their
//     digests, and whatever stands at the temporary names it made and
//     hadn't moved into place yet, as its tally says; never a file an
//     installed package records), the files it set aside put back, the
//     folders it made removed; an update (an install replacing the listed
//     version of its package in the same transaction) so leaves that version
//     whole (settle_install.hpp);
//   - a removal whose record wasn't written is carried to its end: the files
//     it was deleting are deleted (those still unchanged, each moved aside
//     and judged first), the emptied item folders removed, the record it
//     meant to write written;
//   - an operation whose record was written loses its journal (and an
//     install the old copies it set aside; the player's files it kept stay).
//
// Whatever of the player's stands in the way (a file at an old copy's name
// written to since it was moved there, a file where the version needs a
// file or a folder) is kept, back where it stood or beside it
// ("{name}.yours…"), and the player is told in one sentence. A change the
// system refuses stops nothing else: settling says what failed, naming the
// path, and leaves its journal for the next settling, which goes on from
// what stands; the operation that asked fails with it. A look the system
// fails (opening a folder, a file's kind, reading it, a listing) is no
// answer and is never taken for nothing there: it stops settling the same
// way. Only an empty folder the system won't remove is passed over, as
// every removal passes over one: it stays, told once as the journal is
// finished (EMPTY_FOLDER_STAYS).
//
// Settling trusts nothing in the journal but what it can check against what
// it knows itself (distrust.hpp). It is read only as a plain file of at most
// JOURNAL_CAP bytes, and every path it acts on is walked from its item
// folder without following links (files::ConfinedFolder): a link on the way
// to a file it would change, or anything but a file there, refuses it too. A
// journal that fails any of this is refused whole before anything changes:
// it is moved aside as "installed.toml.journal.refused-{time}" and the player
// is told once, in JOURNAL_SET_ASIDE, what was left unsettled; operations
// then go on.
//
//   auto settled = lock_and_settle(dirs);     // the lock, and the sentence to tell, if any
//   if (!settled) return korvex::Err{settled.error()};
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// Settles what a cut-off operation left (the lock held): the sentence to tell
// the player when its journal was refused and set aside, or when settling
// kept files of theirs, none otherwise. An error (a change the system
// refused, or an installed.toml that doesn't read) leaves the journal for
// the next settling and refuses the operation that asked.
korvex::Result<std::optional<std::string>, std::string> settle(const ContentDirs& dirs);

// Removes what writes of Korvex's own files beside the record that a kill cut
// off left there (temporary files of processes that are gone): of the
// record and the journal, the stamps and the kept copies of packages. What
// wouldn't go, or a folder that couldn't be opened or listed (what stands
// there wasn't looked at), is the sentence returned; the rest is swept all
// the same, and the next sweep tries again. (Sweeping is tidying up: what
// it couldn't do stops nothing.)
std::optional<std::string> sweep_leftovers(const ContentDirs& dirs);

// What an operation starts with: the record's lock taken (lock_record), the
// leftovers swept (sweep_leftovers, whose sentence, if any, is told after
// settle's), then what a cut-off operation left settled (settle).
struct Settled {
  korvex_platform::files::FileLock lock;
  std::optional<std::string> told;
};
korvex::Result<Settled, std::string> lock_and_settle(const ContentDirs& dirs);

// Whether an operation on the installed package `id` (a removal, a rollback,
// a pin) has anything to act on, looked at without making anything: a
// journal beside the record (which settling acts on), or the package
// listed in the record. One that hasn't fails before it takes the lock, so
// that it makes nothing (not the record's folder, not the lock file): with
// NO_INSTALLED_PACKAGE, or with the reader's error for a record that
// doesn't read.
korvex::Result<void, std::string> something_to_act_on(const ContentDirs& dirs, std::string_view id);
// Whether a journal (or anything else) stands where the record's journal
// belongs, looked at without making anything.
bool journal_stands(const ContentDirs& dirs);

}  // namespace korvex_content::content
