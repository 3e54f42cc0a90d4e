// Files of the platform layer: the user data folder, whole-file writes and reads,
// one-write line appends and lock files.
#pragma once

#include "korvex/base/file_names.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/files/folder_listing.hpp"

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex_platform::files {

class ConfinedFolder;

// The user data folder: %LOCALAPPDATA%\Korvex on Windows (none without the
// variable); on Linux $LOCALAPPDATA/Korvex when set, else
// ${XDG_DATA_HOME:-$HOME/.local/share}/Korvex. Never a shared temporary folder.
std::optional<std::filesystem::path> user_data_folder();

// The user's home folder, as each of the system's records gives it: on
// Windows the profile folder (the system's Profile folder, then
// %USERPROFILE% when it names another), on Linux $HOME, then the password
// database's home when it names another. No game lies in it directly, nor in
// a folder above it. Empty when none is known.
std::vector<std::filesystem::path> home_folders();

// Where `path` leads as the system reaches it now: an absolute path with
// every link and junction on the way followed (its own name's too) and "."
// and ".." taken out, so that two paths reaching one folder give one real
// path. On Windows the final path of what opens there, in the usual form
// ("C:\Games\X", "\\server\share\X"), each name as the file system spells
// it. The error is "{path}: {why}" with the system's reason.
korvex::Result<std::filesystem::path, std::string> real_path(const std::filesystem::path& path);

// An environment variable as UTF-8, none when unset or empty.
std::optional<std::string> environment(std::string_view name);
// An environment variable exactly as the system looks names up (Windows
// ignores their case): its value, an empty one included; none when it isn't
// set, when its value isn't valid Unicode, or for an empty name or one holding
// a NUL, which no environment can hold.
std::optional<std::string> environment_value(std::string_view name);

// A path from UTF-8 text and back, the same on both systems.
std::filesystem::path path_from_utf8(std::string_view text);
// The same from a text the caller gives up, which is moved into the path
// where the path keeps UTF-8 bytes as they are (Linux).
std::filesystem::path path_from_owned_utf8(std::string&& text);
std::string utf8_from_path(const std::filesystem::path& path);
// A path as text to show or to put in a text: every part that isn't valid
// Unicode becomes U+FFFD. Never fails.
std::string path_text(const std::filesystem::path& path);
// path_text in the form two paths are compared in (korvex_base::text::path_key:
// "\" made "/", letters in lower case).
std::string path_key(const std::filesystem::path& path);
// The form in which this system tells file names apart: two paths spelled
// alike (no links, "." or ".." on the way) name one file where their forms
// are equal. On Linux, whose names tell every character apart, the text as
// it stands ("addons/HUD" and "addons/hud" are two folders); on Windows,
// whose names don't tell letter case apart, "\" made "/" and each letter in
// upper case by the system's own table ("C:\Mods\hud" is C:/MODS/HUD),
// letters that only look alike (the Kelvin sign and k) staying two, as they
// are two files there too. file_text_key gives the same
// form of a path's text as path_text gives it (a path recorded as text).
std::string file_key(const std::filesystem::path& path);
std::string file_text_key(std::string_view path_text);

// The system's text of an error code as the file calls here give it, with the
// code: "No such file or directory (os error 2)" on Linux, the Windows
// message of the same number on Windows (2 is a missing file on both).
std::string os_error_text(std::uint32_t code);

// What a file is never written over: a device, a pipe or a socket (anything
// that is neither a plain file, a folder nor a link), which the rename that
// puts a new file in place would do away with, and which a writer that opened
// it would write into or wait on. Told by the kind of what stands at `path`
// (ConfinedFolder::kind: a link is looked at, never followed); nothing there,
// or a folder above that can't be looked at, is no such thing (the write says
// what fails). Every writer below refuses one with NOT_WRITTEN_OVER, and so
// does anything else that writes where the player says.
inline constexpr std::string_view NOT_WRITTEN_OVER =
    "it isn't a plain file (a device, a pipe or a socket), and Korvex never writes over one";
bool is_special_file(const std::filesystem::path& path);
// What stands at `path`, looked at without opening it and without following
// a link at its own name (the folders above it are taken as given, links
// among them followed): EntryKind::none when nothing does, or when its folder
// can't be looked into (what then acts there says what fails).
EntryKind kind_at(const std::filesystem::path& path);

// Writes the file whole: a temporary file in the same folder, flushed, then
// renamed over the target. A failure leaves the old file as it was. The error is
// the system's text, or NOT_WRITTEN_OVER. The temporary files an earlier save of the same file
// left when its process ended before the rename ("{name}.tmp-{pid}-{n}" of a
// process that is gone) are removed first; so do the two writers below but
// the unflushed one.
korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes);
// The same, and the rename itself survives a crash of the system: the folder
// is synced after it on Linux, the move is written through on Windows. For
// files another file's meaning rests on (a journal, the backups it names).
korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes);

// The same without waiting for the disk: the temporary file is renamed over
// the target unflushed. A process that dies still leaves the old file or the
// new one; only a crash of the whole system may lose what was written. For
// many files written at once whose record is written durably after them (the
// files of an installed package).
korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes);

// Writes a new file whole, readable and writable by its owner alone (0600 on
// Linux): a temporary file in the same folder, moved into place only where
// nothing stands yet, so a failed write leaves nothing at `path` and nothing
// there is ever replaced. The error is the system's text.
korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file, links followed, when it is a plain file: a pipe, a
// device or a socket is told apart before it is opened and again on what was
// opened, and refused at once with NOT_PLAIN_FILE (regular_file.hpp), so no
// read waits on a pipe another program holds or reads a device without end.
// Other errors are the system's message followed by " (os error N)" with the
// system's error number.
korvex::Result<std::string, std::string> read_whole(const std::filesystem::path& path);
// The same for a file that must hold UTF-8 text: one that doesn't gives
// NOT_UTF8.
korvex::Result<std::string, std::string> read_text(const std::filesystem::path& path);
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
// The same, giving nothing once the file turns out to hold more than `most`
// bytes (a file already bigger is refused unread; one that grows is never
// read to its end).
korvex::Result<std::optional<std::string>, std::string> read_at_most(const std::filesystem::path& path,
                                                                     std::uint64_t most);

// The one way a name from outside (a hub address, a package, a guest) becomes
// part of a path: `base` joined with `name`, where `name` must be one plain
// part, by the one name rule (korvex_base::file_names::name_fault). Refused:
// the empty name, a name that ends in "." or a blank (so "." and ".." too),
// any "/" or "\\", any of < > : " | ? * (a ":" is a drive or a stream on
// Windows), a control character, a name that isn't well-formed UTF-8, a name
// Windows takes as a device in every folder (CON, NUL, COM1, "aux.lua" and
// the like), and anything the system takes as rooted.
// The error is "`{}` can't be used as a file name" with the name.
korvex::Result<std::filesystem::path, std::string> join_name(const std::filesystem::path& base, std::string_view name);
std::string bad_name_text(std::string_view name);
// The most a name holds in the system's own units on every file system
// Korvex writes to: 255 bytes on Linux, 255 UTF-16 units on Windows.
inline constexpr std::size_t NAME_UNITS_MOST = 255;
// Whether `name` (one part, as join_name takes it) is longer than a name
// can be on this system, counted in its own units: no file has such a name,
// so nothing can stand there (whatever a look at it answers: Linux's fails,
// wine's finds nothing) and nothing can be written there.
bool name_too_long(std::string_view name);
// The same for a relative path from outside ("ui/panel.lua", a content list's
// "pics/*.png" with an id in it): `base` joined with every "/"-separated part,
// each part checked as join_name checks a name; the error is join_name's for
// the first part it refuses.
korvex::Result<std::filesystem::path, std::string> join_relative(const std::filesystem::path& base,
                                                                 std::string_view relative);

// Removes a file; a missing file is no error.
korvex::Result<void, std::string> remove(const std::filesystem::path& path);

// Whether Windows opens `name` as a device in every folder (CON, NUL, COM1,
// "aux.lua", "con:" and the like), and the first part of a path text that it
// opens so ("{game}/Data/con.txt" gives "con.txt"): the name rule's own
// (korvex_base::file_names). A path text from outside that holds one is
// refused with bad_name_text of that part before anything opens it.
using korvex_base::file_names::device_part;
using korvex_base::file_names::is_device_name;

// Appends `line` to the file (created when missing) in one write, so that a
// crash never leaves half of it: a line feed goes first when the file doesn't
// end with one (what a failed earlier append left), so the new line always
// stands on its own. The error says whether opening or writing failed, with the
// system's text.
struct AppendFailure {
  bool opening = false;
  std::string text;
};
korvex::Result<void, AppendFailure> append_line(const std::filesystem::path& path, std::string_view line);

// A lock on a file of its own (created when missing), shared by many holders
// or held by one, across threads and processes, and given back when the object
// goes or when its process ends in any way (so a crash never leaves it taken).
// `take` waits for the lock; `try_take` takes it exclusively without waiting
// and says when another holder has it. A holder that is done with the lock
// file for good gives the lock back through `remove_and_release`: a taker that
// opened the old file meanwhile never ends up holding a lock on a file nobody
// else can find.
//
//   auto held = files::FileLock::take(folder / "feed.lock", files::LockMode::exclusive);
//   if (!held) return Err(held.error());    // the system's text
//
// In a folder Korvex owns, where someone else may have left a link at the
// lock's name, a lock is taken through the opened folder instead
// (ConfinedFolder::take_lock and try_lock), which never follows one.
enum class LockMode : std::uint8_t { shared, exclusive };
class FileLock {
 public:
  struct Refused {
    bool held = false;  // another holder has it; otherwise the system's text says why
    std::string text;
  };
  static korvex::Result<FileLock, std::string> take(const std::filesystem::path& path, LockMode mode);
  static korvex::Result<FileLock, Refused> try_take(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  void release() noexcept;
  // Removes the lock file (quietly not, while another taker has it open on
  // Windows) and gives the lock back.
  void remove_and_release() noexcept;

 private:
  friend class ConfinedFolder;
  static constexpr std::intptr_t NO_HANDLE = -1;  // the descriptor on Linux, the HANDLE on Windows
  FileLock(std::intptr_t handle, std::filesystem::path path);
  FileLock(std::intptr_t handle, std::filesystem::path name, std::unique_ptr<ConfinedFolder> folder);
  std::intptr_t handle_ = NO_HANDLE;
  std::filesystem::path path_;              // the lock file's path, or its name in `folder_`
  std::unique_ptr<ConfinedFolder> folder_;  // the opened folder it was taken in, if any
};

}  // namespace korvex_platform::files
