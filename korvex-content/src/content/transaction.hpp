// Installs and removals as transactions on installed.toml. Before the first
// file of an item changes, what the operation is about to do is written
// durably to a journal beside the record ("installed.toml.journal"); the
// record itself is written last, and the journal removed after it. The next
// operation on the record, and a reader that shows it with the content
// folders at hand, settles a journal that an operation cut off by a crash, a
// kill or a full disk left behind, before it reads:
//
//   - an install whose record wasn't written is taken back: the files it
//     created are deleted (only those still holding what it wrote, by their
//     digests, and whatever stands at the temporary names it made and
//     hadn't moved into place yet, as its tally says; never a file an
//     installed package records), the files it set aside put back, the
//     folders it made removed; an update (an install replacing the listed
//     version of its package in the same transaction) so leaves that version
//     whole;
//   - a removal whose record wasn't written is carried to its end: the files
//     it was deleting are deleted (those still unchanged), the emptied item
//     folders removed, the record it meant to write written;
//   - an operation whose record was written only loses its journal (and an
//     install the old copies it set aside; the player's files it kept stay).
//
// Whether the record was written is told by its digest: the journal keeps
// the digest the record had before the operation, and nothing else writes
// the record while a journal stands (a lock file beside it keeps a second
// process out while an operation or a settling runs; it is taken through the
// record's folder, never through a link planted at its name).
//
// The journal (TOML):
//
//   operation = "install"            # or "remove"
//   package = "castle"
//   before = "sha256:…"              # the record's digest before; "" when there was none
//   record = "…"                     # a removal: the record's text afterwards
//   roots = ["…/routers", …]         # the item folders of the operation
//   folders = ["…/addons/castle"]    # made by an install (outermost first) / emptied by a removal
//   [[file]] path = "…" digest = "…" # created by an install (with the digest of what it writes) /
//            temporary = "…"         #   deleted by a removal, when unchanged; an install writes
//                                    #   each file under its temporary name, journals their digests
//                                    #   (the journal written again), then moves them into place
//   [[aside]] path = "…" aside = "…" # a file an install set aside before writing over it, or
//             keep = true            #   (an update) taking out; kept for the player when `keep`
//   replaces = "1.0"                 # an install replacing the listed version of its package
//
// Beside it an install keeps its tally ("installed.toml.journal.made"): one
// byte added just after each change it makes, in this order: each temporary
// file made (the journal's files in order), each file set aside (its asides
// in order), each file moved into place, and, once the record is written,
// each old copy set aside deleted (the asides not kept, in order). Settling
// an install goes by it, so that no name the install hadn't made yet, or had
// let go of already, is taken for its own: a file someone put there stays.
// The change after the last one counted may have been made (cut off before
// it was counted): a file set aside or moved into place is judged by what
// stands at its names, an old copy is deleted, a temporary file stays. (A
// journal without a tally, written before installs kept one, is settled by
// what stands alone.) Every name the install makes (temporary names, old
// copies, the player's files kept) is chosen where nothing stands and where
// no other file of the install goes.
//
// Settling trusts nothing in the journal but what it can check against what
// it knows itself. It is read only as a plain file of at most JOURNAL_CAP
// bytes. The folders it acts in are the item folders of the caller's
// ContentDirs, never the journal's `roots` (which may only narrow them);
// every path must lie below one of them by whole names, each part a name the
// checked join gives (no "." or "..", no stream, no name Windows reads as
// another), and is walked from there without following links
// (files::ConfinedFolder): a link on the way to a file it would change, or
// anything but a file there, refuses it too. What it deletes or puts back
// must be the named
// package's: never a file an installed package records (an install not yet
// recorded names a package listed as installed only when it replaces that
// very version, and then puts back only what it set aside of that
// version's files), an install's temporary names and copies set
// aside beside the files they belong to, for a removal
// only the files and item folders installed.toml records for the package,
// and the record it writes only installed.toml without that package (its
// items passed to those that need them). A journal that fails any of this is
// refused whole before anything changes: it is moved aside as
// "installed.toml.journal.refused-{time}" and the player is told once, in
// JOURNAL_SET_ASIDE, what was left unsettled; operations then go on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

inline constexpr std::string_view INSTALLING = "install";
inline constexpr std::string_view REMOVING = "remove";
inline constexpr std::string_view OUTSIDE_CONTENT = "not a path below the content folders";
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
  // a removal found unchanged. An install's journal has none until every file
  // is written under its temporary name (and none written before installs
  // recorded them).
  std::string digest;
  // An install: the name beside it the file is written under before it is
  // moved into place.
  std::filesystem::path temporary;
  bool operator==(const PendingFile&) const = default;
};

struct PendingAside {
  std::filesystem::path path;
  std::filesystem::path aside;
  // Kept for the player once the install is recorded ("{name}.yours..."),
  // where an old copy ("{name}.old.tmp-...") goes then.
  bool keep = false;
  bool operator==(const PendingAside&) const = default;
};

struct Pending {
  std::string operation;
  std::string package;
  std::string before;
  std::string record;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> folders;
  std::vector<PendingFile> file;
  std::vector<PendingAside> aside;
  // An install replacing the listed package of its id: that package's
  // version, which stays listed until the record is written.
  std::string replaces;
  bool operator==(const Pending&) const = default;
};

// The journal's text read, or the reader's rendered error; and written.
korvex::Result<Pending, std::string> parse_pending(std::string_view text);
korvex::Result<std::string, std::string> pending_text(const Pending& pending);

// The name beside `path` an install writes its file under first:
// "{name}.tmp-{pid}-{n}", from the first 64 bytes of a longer name.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

// The name beside `path` a file of the player's standing where an install
// writes is kept under: "{name}.yours" (number 1), "{name}.yours-{number}",
// from the first 200 bytes of a longer name. No loader picks it up.
std::filesystem::path yours_beside(const std::filesystem::path& path, unsigned number);

// "{record}.journal" and "{record}.lock".
std::filesystem::path journal_path(const std::filesystem::path& record);
// "{record}.journal.made": an install's tally of the changes it made.
std::filesystem::path tally_path(const std::filesystem::path& record);

// The digest of the record's bytes as they are; empty when there is no record.
korvex::Result<std::string, std::string> record_digest(const std::filesystem::path& record);

// The lock every operation on the record holds, taken through the record's
// folder: CONTENT_BUSY when another holder has it, "{path}: it is a link or a
// junction, which Korvex never follows" for a link at its name (nothing is
// made through it), "{path}: {why}" when it can't be taken.
korvex::Result<korvex_platform::files::FileLock, std::string> lock_record(const std::filesystem::path& record);

// The folders an operation changes files in, and the only ones settling
// acts in: the item folders the caller named (those left empty aside).
std::vector<std::filesystem::path> content_folders(const ContentDirs& dirs);

// Settles what a cut-off operation left (the lock held): the sentence to tell
// the player when its journal was refused and set aside, none otherwise. An
// error (the system's, or an installed.toml that doesn't read) leaves the
// journal for another try and refuses the operation that asked.
korvex::Result<std::optional<std::string>, std::string> settle(const ContentDirs& dirs);

// What an operation starts with: the record's lock taken (lock_record), then
// what a cut-off operation left settled (settle), with settle's sentence.
struct Settled {
  korvex_platform::files::FileLock lock;
  std::optional<std::string> told;
};
korvex::Result<Settled, std::string> lock_and_settle(const ContentDirs& dirs);

// Whether an operation on the installed package `id` (a removal, a rollback,
// a pin) has anything to act on, looked at without making anything: a
// journal beside the record (which settling acts on), or the package
// listed in the record. One that hasn't fails with NO_INSTALLED_PACKAGE
// before it takes the lock, so it makes nothing (not the record's folder,
// not the lock file). A record that doesn't read counts as something: the
// operation then tells why it can't change it.
bool anything_to_act_on(const ContentDirs& dirs, std::string_view id);
// Whether a journal (or anything else) stands where the record's journal
// belongs, looked at without making anything.
bool journal_stands(const ContentDirs& dirs);

// Writes the record's text whole and durably, making its folder first.
// Errors: "{folder}: {why}", "{path}: {why}".
korvex::Result<void, std::string> write_installed_text(std::string_view text, const std::filesystem::path& record);

// Writes the journal durably; nothing of the operation has changed before.
korvex::Result<void, std::string> begin(const std::filesystem::path& record, const Pending& pending);
// An install's first journal, written as begin writes it once the tally an
// install before left (its journal set aside) is gone, and the install's own
// tally, made empty after it: a byte is added to it just after each change
// the install makes, in the order told above. A link or anything that won't
// go where the tally belongs refuses the install (the journal written is
// removed again).
korvex::Result<korvex_platform::files::AppendedFile, std::string> begin_install(const std::filesystem::path& record,
                                                                                const Pending& pending);
// Removes the journal, and the tally if any: the operation is over.
korvex::Result<void, std::string> finish(const std::filesystem::path& record);

// The folders below a set of roots, each opened once (without following
// links from its root) and held while an operation runs.
class RootedFolders {
 public:
  explicit RootedFolders(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // The folder that holds `path` and the name `path` has in it. Errors:
  // `path` lies below none of the roots, or a part on the way is a link, a
  // file or missing (the ConfinedError says which).
  korvex::Result<std::pair<const korvex_platform::files::ConfinedFolder*, std::filesystem::path>,
                 korvex_platform::files::ConfinedError>
  holder_of(const std::filesystem::path& path);

  // The root `path` lies below and its parts below it; none when none holds it.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> split(const std::filesystem::path& path) const;

  // Closes every folder held (Windows removes no folder that is held).
  void forget() {
    held_.clear();
    open_.clear();
  }

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
  std::map<std::filesystem::path, korvex_platform::files::ConfinedFolder> open_;
  std::unordered_map<std::filesystem::path::string_type, const korvex_platform::files::ConfinedFolder*>
      held_;  // by text
};

// Removes the empty folders at and below `name` in `folder`, deepest first;
// whatever fails (a folder that isn't empty, a link) is left as it is. It
// walks no deeper than files::MOST_TREE_DEPTH levels (the folder `name` the
// first), so what lies deeper keeps its folders: the first folder it didn't
// walk into for that, none when there was none.
std::optional<std::filesystem::path> prune_empty_folders(const korvex_platform::files::ConfinedFolder& folder,
                                                         const std::filesystem::path& name);

}  // namespace korvex_content::content
