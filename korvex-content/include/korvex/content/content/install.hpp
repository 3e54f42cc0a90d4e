// Installing and removing packages. Installing writes each item where its
// placement allows, records every file written with its digest in
// installed.toml and keeps a copy of the package file for rollback; removing
// deletes what a package wrote, but for files the player changed since and
// items another installed package needs (those pass to that package).
// Progress is a list of message lines for the player; a failure is one
// sentence.
//
//   auto lines = content::install(path, dirs, candidates, games);
//   auto removed = content::uninstall("castle", dirs);
//
// Each operation is a transaction: what it is about to do is journaled
// beside installed.toml before any file of an item changes, the record is
// written whole at its end, and an operation cut off by a crash or a full
// disk is settled (an install taken back, a removal finished) by the next
// operation, or by a reader that shows the packages first calling
// settle_for_showing. A journal that can't be trusted (not a plain file,
// too big, unreadable, or naming anything but the named package's files in
// the item folders) is set aside whole, untouched, and the player told once
// in JOURNAL_SET_ASIDE: the first line of the operation's message lines (in
// front of its error, when it fails after), or settle_for_showing's
// sentence. Every path is walked from its content folder
// without following links: a link or a junction on the way, or where a file
// would go, refuses the operation before anything changes. An installed.toml
// that exists but doesn't read refuses every operation here and stays as it
// is. One operation on a record at a time: a lock file beside it refuses a
// second ("Korvex is already changing the installed packages ...").
//
// An install's journal holds the digest of every file it writes and of every
// file it sets aside, and the digest of the record it writes; each file is
// written under a temporary name beside its own, moved into place whole, and
// on disk before the record is written. Settling decides from the record
// which version to go to, then makes each name hold what that version needs
// by the bytes standing there: it deletes or writes over only a name holding
// what the journal says the operation put there (or, where the operation had
// put something there, nothing at all), never one an installed package
// records, and only after moving what stands there aside to a name the
// journal gives and judging it there, so that settling cut off and run
// again ends where one settling ends. A file the player writes to while an
// operation or a settling runs is theirs: an old copy that no longer holds
// what was set aside goes back where it stood, or beside it as
// "{name}.yours", and what stands where the version needs a file or a folder
// is kept beside it so; settling says so in one sentence. Where the system
// refuses a change settling makes, it does all else, fails with that path
// and the system's text, and leaves the journal for the next settling,
// which goes on from what stands: a journal is set aside only when it can't
// be trusted, and its sentence then names the copies it had made that
// stand.
//
// What Korvex keeps beside installed.toml (the lock, the stamps of
// installed files, the archive of kept copies) is reached without following
// a link: a link there is left as it is, nothing goes through it, and the
// operation says so ("{path}: it is a link or a junction, which Korvex never
// follows": its error for the lock and a rollback's kept copies, a line of
// its messages for the stamps and the copy an install keeps). What a write
// of them cut off left there is swept by the next operation, or listing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

using MessageLines = std::vector<std::string>;

// Called before every change an operation makes to a file or a folder (the
// journal's and the record's writes included); tests stop the process there
// or make writes fail.
using BeforeChange = std::function<void()>;

inline constexpr std::string_view KEPT_NEEDED = "{}: kept, {} needs it";
inline constexpr std::string_view REMOVED = "{}: removed";
inline constexpr std::string_view REMOVED_KEPT_CHANGED = "{}: removed, but kept {} (changed since it was installed)";
inline constexpr std::string_view ALREADY_INSTALLED = "{}: already installed";
inline constexpr std::string_view NOT_PLACED = "{}: {}";
inline constexpr std::string_view INSTALLED_AS = "{}: installed as {} (that name was taken)";
inline constexpr std::string_view INSTALLED = "{}: installed";
// An item an update put back over files of the player's: its line
// (INSTALLED, INSTALLED_AS), then what became of each of them (the three
// below), joined with "; ".
inline constexpr std::string_view INSTALLED_KEEPING_YOURS = "{}; {}";
// A file the player changed, or one of their own, where the new version
// writes one: its path, and the name beside it it was moved to
// (yours_beside, "{name}.yours", which no loader picks up).
inline constexpr std::string_view YOUR_CHANGED_KEPT_AS = "your changed {} is kept as {}";
inline constexpr std::string_view YOUR_OWN_KEPT_AS = "your own {} is kept as {}";
// A file the player changed that the new version doesn't write: it stays,
// no longer recorded.
inline constexpr std::string_view YOUR_CHANGED_KEPT = "your changed {} is kept where it is";
// An update that would leave out an item the version it replaces installed:
// the item's label, why, the installed package's name and version. Nothing
// changes.
inline constexpr std::string_view UPDATE_STOPPED =
    "{}: {}; so nothing was changed, and {} {} stays installed as it was";
// A journal refused: its path, why, the path it was set aside as, and what
// was left unsettled (one of the five below, filled with the package id).
inline constexpr std::string_view JOURNAL_SET_ASIDE = "{} couldn't be trusted ({}), so Korvex set it aside as {}: {}";
inline constexpr std::string_view UNSETTLED_INSTALL =
    "an install of `{}` cut off earlier wasn't taken back, so files it wrote may be left in the content folders";
inline constexpr std::string_view UNSETTLED_INSTALL_RECORDED =
    "the install of `{}` was recorded, but the old copies it set aside may be left beside its files";
inline constexpr std::string_view UNSETTLED_REMOVAL =
    "a removal of `{}` cut off earlier wasn't finished, so it is still listed though some of its files may be gone";
inline constexpr std::string_view UNSETTLED_REMOVAL_RECORDED =
    "the removal of `{}` was recorded, and nothing of it was left to do";
inline constexpr std::string_view UNSETTLED_UNKNOWN = "whatever it was doing was neither finished nor taken back";
// What stood at a name that goes with a journal set aside (its tally,
// settling's note) and is no file of Korvex's (a link, a folder): set aside
// with it, untouched. Its path, and the path it was set aside as.
inline constexpr std::string_view SIDE_SET_ASIDE = "{} was set aside with it as {}";
// The copies a journal refused had made that stay where they are, after
// what was left unsettled: the copies of the player's files it kept
// ("{name}.yours…"), and the old copies it set aside, each list's paths
// joined with ", ".
inline constexpr std::string_view UNSETTLED_YOURS_KEPT = "{}; the copies of your files it kept stay as {}";
inline constexpr std::string_view UNSETTLED_OLD_COPIES = "{}; the old copies it set aside stay as {}";
// An operation cut off earlier that settling carried to its end while
// keeping files of the player's: the package id, and what became of each of
// them (YOUR_CHANGED_KEPT, YOUR_CHANGED_KEPT_AS, YOUR_OWN_KEPT_AS), joined
// with "; ".
inline constexpr std::string_view TAKEN_BACK_KEEPING_YOURS = "an install of `{}` cut off earlier was taken back; {}";
inline constexpr std::string_view FINISHED_KEEPING_YOURS = "the install of `{}` cut off earlier was finished; {}";
inline constexpr std::string_view REMOVAL_FINISHED_KEEPING_YOURS = "a removal of `{}` cut off earlier was finished; {}";
// An empty folder settling leaves because the system wouldn't let it go (a
// read-only folder holding it, say), told once as the operation it settles
// is finished: the folder and the system's text.
inline constexpr std::string_view EMPTY_FOLDER_STAYS =
    "the empty folder {} stays, as the system wouldn't let Korvex remove it ({})";
// A folder an operation emptied (or one inside it) that Korvex couldn't look
// into while removing the empty ones (a folder of the player's it may not
// list, say): it stays as it stands, told once as the operation is finished:
// the folder and the system's text.
inline constexpr std::string_view FOLDER_UNSEEN_STAYS = "the folder {} stays, as Korvex couldn't look into it ({})";
// An install that failed and was taken back while keeping files of the
// player's: its error, and what became of each of them (YOUR_CHANGED_KEPT,
// YOUR_CHANGED_KEPT_AS, YOUR_OWN_KEPT_AS), joined with "; ". One line, as
// every failure is.
inline constexpr std::string_view FAILED_TAKEN_BACK_KEEPING_YOURS = "{}. This install was taken back; {}";
// An install that failed and couldn't be taken back whole (the system
// refused a change, or a look, while it was): its error and what the system
// refused ("{path}: {why}"). Its journal stays for the next settling. One
// line, as every failure is.
inline constexpr std::string_view FAILED_LEFT_TO_SETTLE =
    "{}. Korvex couldn't yet take this install back ({}); it does so before the next change to the installed "
    "packages";
// An install that failed once the list of installed packages was written
// (its last step on the disk failing, say): its error. The next settling
// finishes it.
inline constexpr std::string_view FAILED_ONCE_RECORDED =
    "{}. The list of installed packages was written all the same; Korvex finishes this install before the next "
    "change to the installed packages";
// An operation whose journal couldn't be put on disk and stays where it was
// written: its error. The next settling sees to it (nothing changed yet).
inline constexpr std::string_view JOURNAL_LEFT_TO_SETTLE =
    "{}. Korvex settles what this left before the next change to the installed packages";
// A removal that failed once its journal stood and had to stay (a file it
// had moved aside that couldn't be put back where it stood, the record that
// couldn't be written): its error. The next settling finishes it.
inline constexpr std::string_view REMOVAL_FAILED_LEFT_TO_SETTLE =
    "{}. Korvex finishes this removal before the next change to the installed packages";
// An operation that failed after settling told something first (a journal
// set aside, the player's files kept): what settling told, then the error,
// on one line.
inline constexpr std::string_view TOLD_THEN_FAILED = "{}; then the operation failed: {}";
// An install or a removal recorded whose tidying up the system refused (an
// old copy that wouldn't go, its journal, say): what it refused ("{path}:
// {why}"). The operation stands; what is left is done before the next
// change to the installed packages.
inline constexpr std::string_view TIDYING_LEFT =
    "Korvex couldn't yet tidy up after this ({}); it does so before the next change to the installed packages";

// For readers that only show the installed packages, before they read
// installed.toml: sweeps what writes of Korvex's own files cut off left
// beside it, and settles what an operation cut off left, unless another
// operation is under way. The sentence to tell the player when its journal
// couldn't be trusted and was set aside (given once); when settling kept
// files of the player's (TAKEN_BACK_KEEPING_YOURS and the like); when a link
// stands where the lock belongs (nothing is settled then); or when the
// system refused a change settling made ("{path}: {why}": the record is
// shown as it stands, and the journal left for the next settling, which
// goes on from what stands).
std::optional<std::string> settle_for_showing(const ContentDirs& dirs);

// Removes the first installed package with that id. A recorded file that is
// gone, that stands below what is now a file, or whose name holds a folder
// or anything but a plain file isn't the package's any more and is passed
// over (what stands there stays); one that exists but can't be read, or a
// link on the way to one, ends the removal before anything changes with
// "{path}: {why}"; one that can't be moved aside or deleted ends it there
// with the file's own path, installed.toml unchanged (files deleted before
// stay deleted). A file whose stamp is the one its install kept is known
// unchanged without reading it.
korvex::Result<MessageLines, std::string> uninstall(std::string_view package_id, const ContentDirs& dirs,
                                                    const BeforeChange& before_change = {});

// True when the recorded file belongs to the item: a scenario's file or its
// picture, or a path at or below a router's, addon's or device's destination,
// compared part by part. A path with a "." or ".." part belongs to nothing.
bool item_owns_file(const ContentDirs& dirs, const ItemRef& item, const std::filesystem::path& path);

// Removes the empty folders at and below `folder`, deepest first; whatever
// fails is left as it is. Links are never followed.
void remove_empty_folders(const std::filesystem::path& folder);

// Installs a package already read, recorded with `from`, appending its
// message lines. Every destination of every item is checked before anything
// changes. An installed version of the same id is replaced in the same
// transaction: the items are placed against the record as it stands with
// it, so an item it installed is put back (written again even when
// unchanged) however the player changed it, never taken for the player's
// own; its other items go, or pass to the packages that need them. A file
// of the player's where the new version writes one (changed since it was
// installed, or their own) is kept beside it (INSTALLED_KEEPING_YOURS), a
// changed one it doesn't write stays where it is, unrecorded, and files the
// player added stay as they are; the record lists exactly the files written.
// Should an item the replaced version installed be refused, nothing changes
// and the error is UPDATE_STOPPED. A file that can't be written takes back
// every file this call wrote, and leaves the replaced version whole.
korvex::Result<void, std::string> install_items(const Package& package, std::string_view from, const ContentDirs& dirs,
                                                MessageLines& lines, const BeforeChange& before_change = {});

// Installs a package file: read, reviewed (its problems joined with "; " are
// the error, and nothing is written), the package files the review lists
// installed first, then the package, and a copy of the file kept for rollback
// unless one of that version is kept already. `candidates` and `games` are the
// review's.
korvex::Result<MessageLines, std::string> install(const std::filesystem::path& package_file, const ContentDirs& dirs,
                                                  std::span<const CandidatePackage> candidates,
                                                  const std::vector<korvex_core::setup::MyGame>& games,
                                                  const BeforeChange& before_change = {});
// The same for a package already read from `package_file`, which is not read
// again as a package (only copied for rollback), for callers that needed the
// package before installing it.
korvex::Result<MessageLines, std::string> install_package(const Package& package,
                                                          const std::filesystem::path& package_file,
                                                          const ContentDirs& dirs,
                                                          std::span<const CandidatePackage> candidates,
                                                          const std::vector<korvex_core::setup::MyGame>& games,
                                                          const BeforeChange& before_change = {});

// Where the copy of a package version is kept: "{archive}/{id}/{version made
// safe}.korvex", every character but ASCII letters, digits and ".-_+" made "_".
korvex::Result<std::filesystem::path, std::string> archived_copy_path(const ContentDirs& dirs,
                                                                      std::string_view package_id,
                                                                      std::string_view version);

}  // namespace korvex_content::content
