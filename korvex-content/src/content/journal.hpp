// The journal of an operation on installed.toml, and the files beside the
// record that go with it: the lock every operation holds, and an install's
// tally of the changes it made. Before the first file of an item changes,
// what the operation is about to do is written durably to the journal
// ("installed.toml.journal"); the record itself is written last, and the
// journal removed after it (finish). What a journal left by an operation cut
// off means, and how it is settled, is settle.hpp's.
//
// Whether the record was written is known from its digest: the journal
// keeps the digest the record had before the operation and the digest of
// the record it writes, and nothing else writes the record while a journal
// stands (a lock file beside it keeps a second process out while an
// operation or a settling runs; it is taken through the record's folder,
// never through a link planted at its name).
//
// The journal (TOML):
//
//   operation = "install"            # or "remove"
//   package = "castle"
//   before = "sha256:…"              # the record's digest before; "" when there was none
//   after = "sha256:…"               # an install: the digest of the record it writes
//   record = "…"                     # a removal: the record's text afterwards
//   items = ["addon:hud", …]         # an install: the items it writes and those of the version it
//                                    #   replaces, where every path it names lies
//   roots = ["…/routers", …]         # the item folders of the operation
//   folders = ["…/addons/castle"]    # made by an install (outermost first) / emptied by a removal
//   unmade = ["…/addons/hud/sub"]    # an update's: folders of the version it replaces where a file
//                                    #   of the new one goes, removed once emptied (outermost first)
//   emptied = ["…/addons/hud"]       # an update's: folders of the version it replaces, pruned of
//                                    #   the folders left empty once it is recorded
//   [[file]] path = "…" digest = "…" # created by an install (with the digest of what it writes) /
//            temporary = "…"         #   deleted by a removal, when unchanged; an install writes
//                                    #   each file under its temporary name, then moves it into place
//   [[aside]] path = "…" aside = "…" # a file an install set aside before writing over it, or
//             digest = "…"           #   (an update) taking out, with the digest of what it held;
//             keep = true            #   kept for the player when `keep`. Beside the file, or (in
//                                    #   a folder unmade) beside the outermost folder unmade
//   replaces = "1.0"                 # an install replacing the listed version of its package
//
// An install journals all of this before its first change, then makes its
// changes in this order: each file set aside (its asides in order), the
// folders unmade (innermost first), the folders made, each temporary file
// made and written (the journal's files in order), the tally put on disk,
// each file moved into place, the volume flushed, the record, each old copy set aside deleted
// (the asides not kept, in order). Beside the journal it keeps its tally
// ("installed.toml.journal.made"): one byte added just after each change to
// a file before the record: each file set aside, each temporary file made
// (before its bytes are written), each file moved into place. The tally is
// written without waiting for the disk but once: before the first file is
// moved into place, so that a file moved there is counted as made whatever
// a power cut takes. Settling goes by what stands at each name; the tally
// tells which of the temporary files cut off mid-write were the install's,
// and whether the install had moved its own file to a name at all: a name
// holds the install's file only where it had, so that what the player or
// the game puts at a name meanwhile (empty, or holding a version's very
// bytes) is never taken for it. What settling itself takes back it notes
// beside the journal first ("installed.toml.journal.undone", UndoneNote),
// so that a settling that stops half-way is never read by the next as the
// install's move. (An earlier form of an install's journal, without `after`,
// is settled by the record alone: the one it began with goes back, any
// other on.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view INSTALLING = "install";
inline constexpr std::string_view REMOVING = "remove";
inline constexpr std::string_view CONTENT_BUSY =
    "Korvex is already changing the installed packages (is another Korvex still running?)";
// The largest journal read, and written: what the largest package's takes
// (65534 files, each with its digest and temporary name: about 35 MB with
// paths of 200 characters, more with a copy set aside for each), with room
// for the record a removal carries. An operation whose journal would be
// bigger is refused before anything changes.
inline constexpr std::uint64_t JOURNAL_CAP = std::uint64_t{64} << 20;

struct PendingFile {
  std::filesystem::path path;
  // The digest the file must have to be deleted: what an install writes, what
  // a removal found unchanged.
  std::string digest;
  // An install: the name beside it the file is written under before it is
  // moved into place.
  std::filesystem::path temporary;
  bool operator==(const PendingFile&) const = default;
};

struct PendingAside {
  std::filesystem::path path;
  std::filesystem::path aside;
  // What the file set aside held.
  std::string digest;
  // Kept for the player once the install is recorded ("{name}.yours..."),
  // where an old copy ("{name}.old.tmp-...") goes then.
  bool keep = false;
  bool operator==(const PendingAside&) const = default;
};

struct Pending {
  std::string operation;
  std::string package;
  std::string before;
  std::string after;
  std::string record;
  std::vector<std::string> items;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> unmade;
  std::vector<std::filesystem::path> emptied;
  std::vector<PendingFile> file;
  std::vector<PendingAside> aside;
  // An install replacing the listed package of its id: that package's
  // version, which stays listed until the record is written.
  std::string replaces;
  bool operator==(const Pending&) const = default;
};

// The journal's text read, or the reader's error (its message); and written.
korvex::Result<Pending, std::string> parse_pending(std::string_view text);
korvex::Result<std::string, std::string> pending_text(const Pending& pending);

// "{record}.journal" and "{record}.lock".
std::filesystem::path journal_path(const std::filesystem::path& record);
// "{record}.journal.made": an install's tally of the changes it made.
std::filesystem::path tally_path(const std::filesystem::path& record);
// "{record}.journal.undone": settling's note of the files of an install's
// journal whose names it took back (UndoneNote).
std::filesystem::path undone_path(const std::filesystem::path& record);
// "{record}.journal.room": the room an install keeps on the disk for
// settling's note before it writes anything (undone_room bytes), which
// settling gives back just before it writes the note; so that an install
// that fills the disk can still be taken back.
std::filesystem::path room_path(const std::filesystem::path& record);
// The names beside the record that go with an install's journal: the
// tally, the note, the note's room.
std::vector<std::filesystem::path> side_names(const std::filesystem::path& record);
// The room the note of a journal of `files_count` files may take on the
// disk while a settling rewrites it.
std::uint64_t undone_room(std::size_t files_count);

// Settling's note of what it took back of an install cut off: the files (by
// their place in the journal) whose temporary file it removed, or whatever
// the install had moved to whose name it moved away, each noted before its
// temporary file goes and before what it moved away goes for good. A name
// is the install's only where it moved its own file there and nothing
// since says otherwise; this note is what says so of settling's own work,
// so that a settling that stops half-way (refused, or killed) is never
// read by the next as the install's move. A line "{index}" a file. What it
// notes is on disk before the change it notes is made (as the tally is
// before the first move), so that a power cut never keeps the change without
// its note. A settling rewrites it once, with what earlier ones noted, before
// it adds to it, in the room the install kept for it.
class UndoneNote {
 public:
  UndoneNote(std::filesystem::path record, std::vector<bool> noted);
  bool noted(std::size_t index) const;
  // Notes the files at `indices` (those not noted yet), on disk before
  // anything after. Errors: "{path}: {why}".
  korvex::Result<void, std::string> note(std::span<const std::size_t> indices);

 private:
  korvex::Result<void, std::string> open();
  std::filesystem::path record_;
  std::vector<bool> noted_;
  std::optional<korvex_platform::files::AppendedFile> file_;
};

// A file of the journal's beside the record (an install's tally, settling's
// note) read from the record's folder as a plain file of at most `most`
// bytes: its bytes, none when nothing stands there, or why it can't be
// trusted, as the player reads it (a link, anything but a plain file, or
// `too_big` past `most`). The error is the system's ("{path}: {why}").
struct Untrusted {
  std::string why;
};
using SideFile = std::variant<std::optional<std::string>, Untrusted>;
korvex::Result<SideFile, std::string> read_side_file(const korvex_platform::files::ConfinedFolder& folder,
                                                     const std::filesystem::path& path, std::uint64_t most,
                                                     std::string_view too_big);

// Why a note can't be trusted, as the player reads it: a link, anything but a
// plain file, more than an index for each file, or a line that isn't the
// index of a file of the journal.
inline constexpr std::string_view UNDONE_REFUSED = "its note `{}` won't do: {}";
inline constexpr std::string_view UNDONE_TOO_MUCH = "it notes more than every file of the install";
inline constexpr std::string_view UNDONE_NOT_AN_INDEX = "a line of it isn't the place of a file in the journal";

// The files a note's text notes of a journal of `files_count` files (a last
// line cut off is left out, as what was being written), or why the note
// can't be trusted (UNDONE_NOT_AN_INDEX).
std::variant<std::vector<bool>, std::string_view> parse_undone(std::string_view text, std::size_t files_count);

// The files noted of a journal of `files_count` files (none without a note),
// or why the note (and so the journal) can't be trusted; the error is the
// system's.
korvex::Result<std::variant<std::vector<bool>, std::string>, std::string> read_undone(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& record, std::size_t files_count);

// The record's bytes, read as read_installed_to_change reads it: a plain file
// of at most INSTALLED_CAP bytes. Errors: "{path}: {why}".
korvex::Result<std::string, std::string> record_bytes(const std::filesystem::path& record);
// The digest of the record's bytes as they are; empty when there is no record.
korvex::Result<std::string, std::string> record_digest(const std::filesystem::path& record);

// The lock every operation on the record holds, taken through the record's
// folder: CONTENT_BUSY when another holder has it, "{path}: it is a link or a
// junction, which Korvex never follows" for a link at its name (nothing is
// made through it), "{path}: {why}" when it can't be taken.
korvex::Result<korvex_platform::files::FileLock, std::string> lock_record(const std::filesystem::path& record);
// The lock's name in the record's folder.
std::filesystem::path lock_name(const std::filesystem::path& record);

// Writes the journal durably; nothing of the operation has changed before.
korvex::Result<void, std::string> begin(const std::filesystem::path& record, const Pending& pending);
// An install's first journal, written as begin writes it once what an
// install before left beside it (its journal set aside) is gone and the
// room for settling's note is kept (room_path), and the install's own
// tally, made empty after it: a byte is added to it just after each change
// the install makes, in the order told above. A link or anything that won't
// go where the tally belongs, or a disk without the room, refuses the
// install (the journal written is removed again).
korvex::Result<korvex_platform::files::AppendedFile, std::string> begin_install(const std::filesystem::path& record,
                                                                                const Pending& pending);
// Removes the tally and settling's note if any, the note's room, then the
// journal: the operation is over.
korvex::Result<void, std::string> finish(const std::filesystem::path& record);

}  // namespace korvex_content::content
