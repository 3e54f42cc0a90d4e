// Files on both platforms: paths and UTF-8, the user's data folder and
// environment, files written whole (temporary file, then rename; never over a
// device, a pipe or a socket), and the checked join of outside names; the
// system calls are the platform's.
#include "korvex/platform/files/files.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/base/file_names.hpp"
#include "korvex/base/text.hpp"
#include "files/file_calls.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/text_file.hpp"

#include <limits>
#include <type_traits>
#include <utility>

namespace korvex_platform::files {

// Puts the checks and conversions common to both systems in front of the platform calls. Text
// crosses into paths as UTF-8 through path_from_utf8 and back through utf8_from_path. The
// whole-file writers ask kind_at first whether something other than a file, folder or link stands
// at the path. Names from outside pass checked_name before join_name or join_relative adds them to
// a base. FileLock owns a lock's handle and gives it back once, by release or remove_and_release.
std::optional<std::filesystem::path> user_data_folder() { return platform::user_data_folder(); }

std::vector<std::filesystem::path> home_folders() { return platform::home_folders(); }

korvex::Result<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  auto real = platform::real_path(path);
  if (!real) return korvex::Err{path_error(path, real.error())};
  return std::move(*real);
}

std::optional<std::string> environment(std::string_view name) { return platform::environment(name); }

// A NUL inside the name is refused because a C string ends there: "A\0B" would be looked up as
// "A".
std::optional<std::string> environment_value(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  return platform::environment_value(name);
}

std::string path_text(const std::filesystem::path& path) { return platform::path_text(path); }

std::string path_key(const std::filesystem::path& path) { return korvex_base::text::path_key(path_text(path)); }

std::string file_key(const std::filesystem::path& path) { return platform::file_key(path_text(path)); }

// For text already made by path_text: it gives the same key as file_key does for the path. Keys
// from path_key come from another function and aren't to be compared with these.
std::string file_text_key(std::string_view path_text) { return platform::file_key(path_text); }

std::string os_error_text(std::uint32_t code) { return platform::os_error_text(code); }

// The char8_t type tells the path that the bytes are UTF-8; plain char would be read in the
// system's narrow encoding on Windows.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Where paths are kept as char, as on Linux, the text's storage is taken over without a copy;
// elsewhere it has to be converted.
std::filesystem::path path_from_owned_utf8(std::string&& text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::move(text));
  } else {
    return path_from_utf8(std::string_view(text));
  }
}

std::string utf8_from_path(const std::filesystem::path& path) {
  std::u8string units = path.u8string();
  return std::string(reinterpret_cast<const char*>(units.data()), units.size());
}

// Opens the parent and asks it about the last part, so a link there is reported as a link. Errors
// also give none, which therefore means "nothing found out", not "nothing there". "a/" has an
// empty last part and gives none too.
EntryKind kind_at(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return EntryKind::none;
  auto folder = ConfinedFolder::open_root(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!folder) return EntryKind::none;
  auto kind = folder->kind(name);
  return kind ? *kind : EntryKind::none;
}

bool is_special_file(const std::filesystem::path& path) { return kind_at(path) == EntryKind::other; }

namespace {

korvex::Err<std::string> not_written_over() { return korvex::Err{std::string(NOT_WRITTEN_OVER)}; }

}  // namespace

// The check comes first because a rename onto a device's name would put an ordinary file in the
// device's place.
korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  if (is_special_file(path)) return not_written_over();
  return platform::write_whole(path, bytes);
}

korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes) {
  if (is_special_file(path)) return not_written_over();
  return platform::write_whole_durable(path, bytes);
}

korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  if (is_special_file(path)) return not_written_over();
  return platform::write_whole_unflushed(path, bytes);
}

korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_new_private(path, bytes);
}

korvex::Result<std::string, std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = platform::read_whole(path, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return korvex::Err<std::string>{std::move(bytes).error()};
  // No size exceeds the largest 64-bit number passed as the limit, so the optional is filled here
  // and both dereferences hold.
  return std::move(**bytes);
}

korvex::Result<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (bytes && !korvex_base::utf8::is_valid(*bytes)) return korvex::Err<std::string>{std::string(NOT_UTF8)};
  return bytes;
}

// A file over `most` comes back as an empty optional, an unreadable one as an error.
korvex::Result<std::optional<std::string>, std::string> read_at_most(const std::filesystem::path& path,
                                                                     std::uint64_t most) {
  return platform::read_whole(path, most);
}

std::string bad_name_text(std::string_view name) { return "`" + std::string(name) + "` can't be used as a file name"; }

// The name is converted before it is counted: "é" takes two units on Linux and one on Windows. A
// name exactly at the limit still fits.
bool name_too_long(std::string_view name) {
  // (The native form counts bytes on Linux and UTF-16 units on Windows.)
  return path_from_utf8(name).native().size() > NAME_UNITS_MOST;
}

namespace {

// `name` as a path of one part, when the one name rule lets a file have it:
// what Windows can't give a file (a name ending in a dot or a blank, a
// device's, a reserved character) or takes for more than one name, and what
// its UTF-16 names can't hold, is refused.
korvex::Result<std::filesystem::path, std::string> checked_name(std::string_view name) {
  if (korvex_base::file_names::name_fault(name) != korvex_base::file_names::NameFault::none) {
    return korvex::Err{bad_name_text(name)};
  }
  std::filesystem::path part = path_from_utf8(name);
  // Joining a part that has a root would throw the base away: "data" / "/x" is "/x".
  if (part.has_root_path() || part.is_absolute()) return korvex::Err{bad_name_text(name)};
  return part;
}

}  // namespace

korvex::Result<std::filesystem::path, std::string> join_name(const std::filesystem::path& base, std::string_view name) {
  auto part = checked_name(name);
  if (!part) return korvex::Err{std::move(part).error()};
  return base / *part;
}

korvex::Result<std::filesystem::path, std::string> join_relative(const std::filesystem::path& base,
                                                                 std::string_view relative) {
  // Every part is checked first; the path is then made from the whole text in
  // one step. Adding part after part would cost the square of the number of
  // parts where the library takes a path apart again at each addition (as it
  // does for Windows paths).
  std::string text;
  text.reserve(relative.size());
  // "a/b/c.txt" is checked as "a", "b" and "c.txt". The last round finds no slash, so substr takes
  // all that is left. A trailing slash or an empty text still sends an empty name to checked_name,
  // which decides about it.
  for (std::string_view rest = relative;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    auto part = checked_name(name);
    if (!part) return korvex::Err{std::move(part).error()};
    if (!text.empty()) text += static_cast<char>(std::filesystem::path::preferred_separator);
    text += name;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return base / path_from_owned_utf8(std::move(text));
}

korvex::Result<void, std::string> remove(const std::filesystem::path& path) { return platform::remove_file(path); }

korvex::Result<void, AppendFailure> append_line(const std::filesystem::path& path, std::string_view line) {
  return platform::append_line(path, line);
}

FileLock::FileLock(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

// Here path_ is a name inside `folder`, not a full path as in the other constructor;
// remove_and_release tells the two apart by whether folder_ is set.
FileLock::FileLock(std::intptr_t handle, std::filesystem::path name, std::unique_ptr<ConfinedFolder> folder)
    : handle_(handle), path_(std::move(name)), folder_(std::move(folder)) {}

korvex::Result<FileLock, std::string> FileLock::take(const std::filesystem::path& path, LockMode mode) {
  auto handle = platform::lock_file(path, mode == LockMode::exclusive, true);
  if (!handle) return korvex::Err{std::move(handle.error().second)};
  return FileLock(*handle, path);
}

// Unlike take, this keeps the flag beside the text, so the caller can tell a lock held elsewhere
// from a real failure.
korvex::Result<FileLock, FileLock::Refused> FileLock::try_take(const std::filesystem::path& path) {
  auto handle = platform::lock_file(path, true, false);
  if (!handle) return korvex::Err<Refused>{Refused{handle.error().first, std::move(handle.error().second)}};
  return FileLock(*handle, path);
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, NO_HANDLE)),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    path_ = std::move(other.path_);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Closing gives the lock back and leaves the file in place. The handle is exchanged for NO_HANDLE,
// so a second call, or the destructor, closes nothing.
void FileLock::release() noexcept {
  if (handle_ != NO_HANDLE) platform::close_handle(std::exchange(handle_, NO_HANDLE));
  folder_.reset();
}

// folder_ is let go of last, since the removal by name goes through it. Both branches take the
// handle out, so the destructor has nothing left to release.
void FileLock::remove_and_release() noexcept {
  if (handle_ != NO_HANDLE) {
    if (folder_) {
      folder_->remove_lock_file(std::exchange(handle_, NO_HANDLE), path_);
    } else {
      platform::unlock_and_remove_file(std::exchange(handle_, NO_HANDLE), path_);
    }
  }
  folder_.reset();
}

}  // namespace korvex_platform::files
