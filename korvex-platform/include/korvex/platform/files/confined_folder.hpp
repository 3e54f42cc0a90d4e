// Folders walked without following links. A root folder is opened once; every
// path below it is reached part by part, and a part that is a link or a
// junction is refused (on Windows also a name whose opened file turns out to
// lie elsewhere), so nothing written, read, moved or removed through a
// ConfinedFolder lands outside its root whatever links lie in it, and no link
// is ever replaced. The root itself is taken as the caller gives it, links in
// its own path followed: it is the folder the caller trusts.
//
//   auto game = files::ConfinedFolder::open_root(game_folder);
//   auto mods = game->open("Mods/Korvex");        // refused when Mods is a link
//   auto stamp = mods->write_new("kit.dll", bytes, files::Flush::no);   // never replaces anything
//   if (!stamp) return Err(files::confined_error_text(stamp.error()));   // names the path
//   auto lock = mods->try_lock("lock");            // never made or taken through a link
//   (void)game->remove_tree("Mods");               // walks opened folders, never a path
//
// Linux walks with openat and O_NOFOLLOW from the root's descriptor. Windows
// holds every folder of a walk open without delete sharing (so none of them
// can be renamed or replaced meanwhile), opens each part with
// FILE_FLAG_OPEN_REPARSE_POINT by a path of the form no length limit binds
// (a tree as deep as Linux's reaches as far), refuses reparse points and
// compares the final path of what it opened with the one expected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/result.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/folder_listing.hpp"

namespace korvex_platform::files {

struct ConfinedError {
  enum class Kind : std::uint8_t {
    link,        // a link or a junction stands at `path`
    missing,     // nothing stands at `path` (or at a folder above it)
    exists,      // something stands at `path` already
    not_file,    // a folder, a device, a pipe or a socket stands where a file was wanted
    held,        // another holder has the lock at `path`
    more_names,  // the file at `path` has other names too (a hard link), where one was wanted
    other,       // the system's reason is `text`
  };
  Kind kind = Kind::other;
  std::filesystem::path path;
  std::string text;  // "{message} (os error N)", or the reason in words
};

inline constexpr std::string_view LINK_REFUSED =
    "{} is a link or a junction, and Korvex neither follows nor replaces links there";

// Why a file with other names is refused: none of Korvex's own files has any,
// so one that does was made by someone else, and its bytes may be another
// file's (a secret linked in).
inline constexpr std::string_view MORE_NAMES =
    "it has other names too (a hard link), which none of Korvex's own files has";

// The error as a sentence: LINK_REFUSED with the path for a link, else
// "{path}: {text}".
std::string confined_error_text(const ConfinedError& error);

// Who a file is, and when its content or attributes last changed, as the
// system tells it without reading it: equal stamps mean the file wasn't
// written to in between (times in the system's ticks: nanoseconds on Linux,
// 100 ns on Windows).
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class Flush : std::uint8_t { no, yes };

// Whether a file read or copied may have other names (hard links) too.
enum class Names : std::uint8_t { any, one };

template <class T>
using Confined = korvex::Result<T, ConfinedError>;

// How deep a tree remove_tree walks, and what it says of a deeper one (the
// folder it would have entered next, "{path}: {TOO_DEEP}"). Far deeper than
// any tree Korvex makes; each level of a walk holds its folder open, so a
// walk that goes no deeper holds a bounded number of folders and paths.
inline constexpr std::size_t MOST_TREE_DEPTH = 128;
inline constexpr std::string_view TOO_DEEP = "folders nested more than 128 deep, more than Korvex removes";

// A file made new through a ConfinedFolder (make_appended) and then only
// added to: a tally an operation keeps of what it has done so far, or a file
// it writes before moving it into place. Each append goes to the end in one
// write, without waiting for the disk; the file is closed when the object
// goes.
class AppendedFile {
 public:
  Confined<void> append(std::string_view bytes) const;
  // Asks for what was appended so far to be on disk by the time
  // ConfinedFolder::flush_volume of a folder on the same volume returns:
  // Windows, which lets a program without rights flush no volume, flushes
  // the file now; Linux leaves it to that one flush of the volume, which
  // costs far less than a flush of each file.
  Confined<void> flush_with_volume() const;
  // Puts what was appended so far on disk now, before anything written after.
  Confined<void> flush() const;

  AppendedFile(AppendedFile&& other) noexcept
      : handle_(std::exchange(other.handle_, NO_HANDLE)), path_(std::move(other.path_)) {}
  AppendedFile& operator=(AppendedFile&& other) noexcept;
  AppendedFile(const AppendedFile&) = delete;
  AppendedFile& operator=(const AppendedFile&) = delete;
  ~AppendedFile();

 private:
  friend class ConfinedFolder;
  static constexpr std::intptr_t NO_HANDLE = -1;  // the descriptor on Linux, the HANDLE on Windows
  AppendedFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_ = NO_HANDLE;
  std::filesystem::path path_;
};

// The name of a fresh temporary file beside `name`: "{name}.tmp-{pid}-{n}",
// the pattern every whole-file write of this library uses.
std::filesystem::path temporary_name(const std::filesystem::path& name);

// What a file or folder that couldn't be trusted is renamed with, so that it
// is kept untouched and out of the way: "{name}.refused-{stamp}", and "-{n}"
// after it when that name is taken.
inline constexpr std::string_view REFUSED_MARK = ".refused-";

// "{date}-{hhmmss}" of now, in UTC: the stamp of what is set aside together.
std::string refused_stamp();

// The parts of `path` below `root` as a relative path (empty for the root
// itself), compared part by part as written; none when `path` doesn't lie
// below `root` or climbs with "..".
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

class ConfinedFolder {
 public:
  // Opens `root` (links in its own path followed).
  static Confined<ConfinedFolder> open_root(const std::filesystem::path& root);

  // The folder `relative` below this one, every part walked without
  // following links; the empty path gives this folder again.
  Confined<ConfinedFolder> open(const std::filesystem::path& relative) const;

  // The names below take one plain part ("kit.dll", never "a/b" or "..").

  Confined<EntryKind> kind(const std::filesystem::path& name) const;
  // Makes one folder; something standing there already is `exists`.
  Confined<void> make_folder(const std::filesystem::path& name) const;
  // Creates a new file with `bytes`, never replacing anything (`exists`);
  // gives its stamp as it was written.
  Confined<FileStamp> write_new(const std::filesystem::path& name, std::string_view bytes, Flush flush) const;
  // Creates the new file `name`, empty, to be added to (AppendedFile);
  // never replaces anything (`exists`, a link as `link`).
  Confined<AppendedFile> make_appended(const std::filesystem::path& name) const;
  // Renames `from` onto `to`, replacing a file there but never a link or a
  // folder (Flush::yes: the move is on disk when it returns).
  Confined<void> move_over(const std::filesystem::path& from, const std::filesystem::path& to, Flush flush) const;
  // Writes the file `name` whole: the bytes go into a new temporary file
  // beside it (temporary_name; those an interrupted write left go first),
  // which is then moved over it, so a failed write leaves what stood there as
  // it was. A link or a folder at the name is refused as move_over refuses
  // them, a device, a pipe or a socket as `not_file` (NOT_WRITTEN_OVER).
  // Flush::yes: the bytes and the move are on disk when it returns.
  Confined<void> write_whole(const std::filesystem::path& name, std::string_view bytes, Flush flush) const;
  // Renames `from` to `to` where nothing stands yet (`exists` otherwise).
  Confined<void> move_new(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // The same, to `to` in the folder `into` (on the same volume).
  Confined<void> move_new_into(const std::filesystem::path& from, const ConfinedFolder& into,
                               const std::filesystem::path& to) const;
  // Sets `name` aside untouched (a link or a pipe moves as itself) as
  // "{name}.refused-{stamp}" or the first of its "-{n}" forms that is free;
  // gives the new name.
  Confined<std::filesystem::path> move_refused(const std::filesystem::path& name, std::string_view stamp) const;
  // The reads below open the file without waiting (a pipe's open would) and
  // judge what was opened before reading a byte: anything but a regular file
  // is `not_file`, and with Names::one a file that has other names too is
  // `more_names`. Nothing ever waits on a pipe or reads a device.

  // A regular file's bytes, or nothing when it holds more than `most`: a file
  // whose size is over it is never read, one that grows while it is read
  // never more than a piece past it, and the bytes held never pass it.
  Confined<std::optional<std::string>> read(const std::filesystem::path& name, std::uint64_t most,
                                            Names names = Names::any) const;
  // A regular file handed piece by piece to `take`, through `buffer`.
  Confined<void> read_pieces(const std::filesystem::path& name, std::span<char> buffer,
                             const std::function<void(std::string_view)>& take, Names names = Names::any) const;
  // Creates the new file `name` holding the bytes of the regular file
  // `from_name` of `from` (opened as read_pieces opens it), copied piece by
  // piece through `buffer`, so a file of any size takes constant memory.
  // Nothing is ever replaced (`exists`), and a copy that fails leaves nothing
  // at `name`; an error about the source names the source.
  Confined<FileStamp> copy_new(const std::filesystem::path& name, const ConfinedFolder& from,
                               const std::filesystem::path& from_name, std::span<char> buffer, Flush flush,
                               Names names = Names::any) const;
  Confined<FileStamp> stamp(const std::filesystem::path& name) const;
  // How many names the file `name` has: 1 for every file Korvex makes, more
  // for one that is also reached by a hard link. A link at the name is
  // refused as one; anything but a regular file is `not_file`.
  Confined<std::uint64_t> name_count(const std::filesystem::path& name) const;
  // Removes a file; one that isn't there is no error, a link is refused.
  Confined<void> remove_file(const std::filesystem::path& name) const;
  // Removes an empty folder; one that isn't there is no error.
  Confined<void> remove_folder(const std::filesystem::path& name) const;
  // Removes `name` with everything below it, walking opened folders: each
  // folder is opened from the one holding it without following a link, and
  // each entry is removed from the folder opened to hold it, never by a path.
  // A link anywhere (at `name` too) is removed as itself and never followed,
  // so a folder swapped for a link meanwhile takes nothing outside with it:
  // what is removed is what lay in the folders as they were opened. Nothing
  // there is no error; the first entry that can't be removed stops it with
  // its error (what was removed before stays removed).
  Confined<void> remove_tree(const std::filesystem::path& name) const;
  // A lock on the file `name` of this folder, as FileLock::take gives one
  // (shared or exclusive; the file created when missing; given back when the
  // lock goes or its process ends), reached without following a link: a link
  // at the name is refused as one and nothing is made or locked through it,
  // and anything but a regular file there is `not_file`. The lock holds a
  // handle of this folder, and remove_and_release removes the file from it.
  Confined<FileLock> take_lock(const std::filesystem::path& name, LockMode mode) const;
  // The same, exclusive and without waiting: `held` when another holder has it.
  Confined<FileLock> try_lock(const std::filesystem::path& name) const;
  // Every entry but "." and "..", as list_folder gives them; an entry gone
  // since it was listed is left out, and one the system fails to describe
  // fails the listing (naming it).
  Confined<std::vector<FolderEntry>> list() const;
  // Puts on disk what was written and moved on this folder's volume without
  // waiting for the disk (Linux: the volume's own flush), so that the files
  // of a transaction are there before the record that makes them count; on
  // Windows it has nothing left to do once each such file was flushed by
  // AppendedFile::flush_with_volume (and the record's own move, written
  // through, carries the moves before it).
  Confined<void> flush_volume() const;
  // Removes the temporary files "{name}.tmp-{pid}-{n}" that processes which
  // are gone left beside `name` (an interrupted save); failures are passed over.
  void remove_stale_temporaries(const std::filesystem::path& name) const;
  // Removes every temporary file of that pattern in this folder whose
  // process is gone. The error: the folder couldn't be listed (so what
  // stands there wasn't looked at), or the first of them that wouldn't go
  // (the others are removed all the same).
  Confined<void> remove_all_stale_temporaries() const;

  const std::filesystem::path& path() const { return path_; }

  ConfinedFolder(ConfinedFolder&& other) noexcept
      : handle_(std::exchange(other.handle_, NO_HANDLE)),
        path_(std::move(other.path_)),
        resolved_(std::move(other.resolved_)),
        reached_(std::move(other.reached_)) {}
  ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;
  ~ConfinedFolder();

 private:
  friend class FileLock;
  static constexpr std::intptr_t NO_HANDLE = -1;  // the descriptor on Linux, the HANDLE on Windows
  ConfinedFolder(std::intptr_t handle, std::filesystem::path path, std::wstring resolved, std::wstring reached = {})
      : handle_(handle), path_(std::move(path)), resolved_(std::move(resolved)), reached_(std::move(reached)) {}
  Confined<ConfinedFolder> open_child(const std::filesystem::path& name) const;
  // The lock of `name`, waiting for it when `wait`, exclusive or shared.
  Confined<FileLock> lock(const std::filesystem::path& name, bool exclusive, bool wait) const;
  // Removes the lock file `name` whose lock `handle` holds and gives the lock
  // back, in the order that never lets a waiting taker hold the removed file
  // unawares (FileLock::remove_and_release).
  void remove_lock_file(std::intptr_t handle, const std::filesystem::path& name) const noexcept;
  // Removes the entry `name` when it is no folder, or opens it as the next
  // folder to empty (none when it was removed or isn't there).
  Confined<std::optional<ConfinedFolder>> remove_or_open(const std::filesystem::path& name, EntryKind listed) const;
  // `error` (errno, or the Windows error number) of a creation at `name`.
  korvex::Err<ConfinedError> refused_at(const std::filesystem::path& name, unsigned long error) const;
  Confined<void> remove_stale(const std::function<bool(std::string_view)>& wanted) const;

  std::intptr_t handle_ = NO_HANDLE;
  std::filesystem::path path_;  // as the caller reached it, for messages
  std::wstring resolved_;       // Windows: the final path of the folder; unused on Linux
  // Windows: the folder's full path as the system's calls are given it, in the
  // form no length limit binds ("\\?\C:\..."), made once from the root's;
  // unused on Linux.
  std::wstring reached_;
};

}  // namespace korvex_platform::files
