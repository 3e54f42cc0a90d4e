// Windows: confined folders as folder handles held open without delete
// sharing, so that no folder of a walk can be renamed, removed or replaced
// by a junction while it is held. Each name is opened by its full path below
// a held folder, in the form no length limit binds (long_path.hpp: the root's
// made full once, each name put below it as it stands, so a tree reaches as
// deep as a walk goes; messages name the path as the caller reached it), with
// FILE_FLAG_OPEN_REPARSE_POINT: a reparse point that names
// something else (a junction, a symbolic link: a name surrogate) is refused,
// and so is a name whose opened file's final path isn't the folder's final
// path and the name (what wine's links, which it follows without telling,
// give away). Other reparse points (a cloud placeholder, a deduplicated file)
// stand for their own data and are what their attributes say; such a file is
// opened again the usual way to read it. Anything that isn't a disk file (a
// device such as CON, a pipe) is neither a file nor a folder; a name that
// Windows gives a device in every folder (NUL, COM1, "con.txt") is told as
// one by its name, never opened, and nothing is made at it. What a tree's
// removal and a lock file's end take away is deleted through a handle of the
// name opened as itself (a junction or a symbolic link goes as itself), and
// a lock file is made only where nothing stands, never through a link.
#include "korvex/platform/files/confined_folder.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "bounded_buffer.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/platform/files/files.hpp"
#include "files/confined_shared.hpp"
#include "files/file_calls.hpp"
#include "files/win/final_path.hpp"
#include "files/win/lock_open.hpp"
#include "files/win/long_path.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform::files {

namespace fs = std::filesystem;

using platform::final_path;
using platform::long_path_below;

namespace {

constexpr std::string_view NOT_FOLDER = "not a folder";
constexpr DWORD FOLDER_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD ANY_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using Kind = ConfinedError::Kind;

ConfinedError error_of(const fs::path& path, DWORD error) {
  Kind kind = Kind::other;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) kind = Kind::missing;
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) kind = Kind::exists;
  return ConfinedError{kind, path, platform::os_error_text(error)};
}

korvex::Err<ConfinedError> failed(const fs::path& path, DWORD error) { return korvex::Err{error_of(path, error)}; }
korvex::Err<ConfinedError> failed_now(const fs::path& path) { return failed(path, ::GetLastError()); }

korvex::Err<ConfinedError> said(const fs::path& path, std::string_view why) {
  return korvex::Err{ConfinedError{Kind::other, path, std::string(why)}};
}

bool plain(const fs::path& name) {
  const std::wstring& text = name.native();
  return !text.empty() && text != L"." && text != L".." && text.find_first_of(L"/\\:") == std::wstring::npos &&
         text.find(L'\0') == std::wstring::npos;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The final path a name below a folder must have; empty when the folder's
// own is unknown (nothing is compared then).
std::wstring expected_final(const std::wstring& folder, const fs::path& name) {
  if (folder.empty()) return {};
  return long_path_below(folder, name);
}

// Whether Windows gives `name` to a device in every folder (NUL, COM1).
bool device_name(const fs::path& name) { return is_device_name(korvex_base::utf16::from_wide(name.native())); }

FileStamp stamp_of(HANDLE handle) {
  FileStamp stamp;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info)) {
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
  }
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    stamp.changed = basic.ChangeTime.QuadPart;
  }
  return stamp;
}

// A name below `folder` opened as itself (never what it points to), and
// what it is. `missing` is set instead when nothing stands there.
struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  EntryKind kind = EntryKind::none;
  bool reparse = false;    // a reparse point that stands for its own data
  bool surrogate = false;  // a link opened as itself (a junction, a symbolic link), not what it leads to
  Opened() = default;
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

// The folder a name is opened below: its path as the caller reached it (for
// messages), its path as the system is given it, and its final path.
struct Below {
  const fs::path& path;
  const std::wstring& reached;
  const std::wstring& resolved;
};

korvex::Result<std::unique_ptr<Opened>, ConfinedError> open_name(const Below& folder, const fs::path& name,
                                                                 DWORD access, DWORD sharing, DWORD flags = 0) {
  const fs::path path = folder.path / name;
  auto opened = std::make_unique<Opened>();
  // A device in every folder is told by its name, never opened: its open may
  // be refused, or wait.
  if (device_name(name)) {
    opened->kind = EntryKind::other;
    return opened;
  }
  HANDLE handle = ::CreateFileW(long_path_below(folder.reached, name).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return opened;
    return failed(path, error);
  }
  opened->handle = handle;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    opened->kind = EntryKind::other;
    return opened;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return failed_now(path);
  opened->reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (opened->reparse && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    opened->kind = EntryKind::link;
    opened->surrogate = true;
    return opened;
  }
  const std::wstring expected = expected_final(folder.resolved, name);
  if (!expected.empty() && !same_text(final_path(handle), expected)) {
    opened->kind = EntryKind::link;
    return opened;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    opened->kind = EntryKind::folder;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    opened->kind = EntryKind::other;
  } else {
    opened->kind = EntryKind::file;
  }
  return opened;
}

// Marks what `handle` opened to go when its last handle closes.
bool delete_opened(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

korvex::Err<ConfinedError> not_regular(const fs::path& path) {
  return korvex::Err{ConfinedError{Kind::not_file, path, std::string(NOT_REGULAR)}};
}

// How many names the opened file has; 0 when the system doesn't say.
DWORD names_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return 0;
  return info.nNumberOfLinks;
}

}  // namespace

ConfinedError folder_error(const fs::path& path) { return error_of(path, ERROR_DIRECTORY); }

Confined<ConfinedFolder> ConfinedFolder::open_root(const fs::path& root) {
  // Made full once: what lies below is reached from here whatever the
  // working folder becomes.
  std::wstring reached = platform::long_path(root.empty() ? fs::path(".") : root);
  HANDLE handle =
      ::CreateFileW(reached.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                    FOLDER_SHARING, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed_now(root);
  ConfinedFolder folder(reinterpret_cast<std::intptr_t>(handle), root, final_path(handle), std::move(reached));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return failed_now(root);
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return said(root, NOT_FOLDER);
  return folder;
}

Confined<ConfinedFolder> ConfinedFolder::open_child(const fs::path& name) const {
  if (name == ".") {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(handle_), ::GetCurrentProcess(), &copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return failed_now(path_);
    }
    return ConfinedFolder(reinterpret_cast<std::intptr_t>(copy), path_, resolved_, reached_);
  }
  if (!plain(name)) return not_plain(path_, name);
  const fs::path path = path_ / name;
  auto opened = open_name({path_, reached_, resolved_}, name,
                          FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE, FOLDER_SHARING);
  if (!opened) return korvex::Err{std::move(opened).error()};
  switch ((*opened)->kind) {
    case EntryKind::none: return failed(path, ERROR_PATH_NOT_FOUND);
    case EntryKind::link: return link_at(path);
    case EntryKind::folder: break;
    default: return said(path, NOT_FOLDER);
  }
  HANDLE handle = (*opened)->release();
  return ConfinedFolder(reinterpret_cast<std::intptr_t>(handle), path, final_path(handle),
                        long_path_below(reached_, name));
}

// A creation refused because something stands at the name says so, and
// says so as a link when a link is what stands there.
korvex::Err<ConfinedError> ConfinedFolder::refused_at(const fs::path& name, unsigned long error_number) const {
  const DWORD error = static_cast<DWORD>(error_number);
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    auto there = kind(name);
    if (there && *there == EntryKind::link) return link_at(path_ / name);
  }
  return failed(path_ / name, error);
}

Confined<EntryKind> ConfinedFolder::kind(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  auto opened = open_name({path_, reached_, resolved_}, name, FILE_READ_ATTRIBUTES, ANY_SHARING);
  if (!opened) return korvex::Err{std::move(opened).error()};
  return (*opened)->kind;
}

Confined<void> ConfinedFolder::make_folder(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  if (device_name(name)) return not_regular(path_ / name);
  if (!::CreateDirectoryW(long_path_below(reached_, name).c_str(), nullptr)) return refused_at(name, ::GetLastError());
  return korvex::ok();
}

Confined<FileStamp> ConfinedFolder::write_new(const fs::path& name, std::string_view bytes, Flush flush) const {
  if (!plain(name)) return not_plain(path_, name);
  if (device_name(name)) return not_regular(path_ / name);
  const std::wstring path = long_path_below(reached_, name);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused_at(name, ::GetLastError());
  bool written = true;
  while (written && !bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    written = ::WriteFile(file, bytes.data(), chunk, &done, nullptr) && done > 0;
    bytes.remove_prefix(done);
  }
  written = written && (flush == Flush::no || ::FlushFileBuffers(file));
  const DWORD error = ::GetLastError();
  const FileStamp stamp = written ? stamp_of(file) : FileStamp{};
  ::CloseHandle(file);
  if (!written) {
    // Created here a moment ago: what it holds is cut, and it goes.
    ::DeleteFileW(path.c_str());
    return failed(path_ / name, error);
  }
  return stamp;
}

Confined<AppendedFile> ConfinedFolder::make_appended(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  const fs::path path = path_ / name;
  if (device_name(name)) return not_regular(path);
  // CREATE_NEW never opens what stands there, a link included.
  HANDLE file = ::CreateFileW(long_path_below(reached_, name).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused_at(name, ::GetLastError());
  return AppendedFile(reinterpret_cast<std::intptr_t>(file), path);
}

Confined<void> AppendedFile::append(std::string_view bytes) const {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &done, nullptr) || done == 0) return failed_now(path_);
    bytes.remove_prefix(done);
  }
  return korvex::ok();
}

Confined<void> AppendedFile::flush_with_volume() const {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) return failed_now(path_);
  return korvex::ok();
}

Confined<void> AppendedFile::flush() const { return flush_with_volume(); }

Confined<void> ConfinedFolder::flush_volume() const { return korvex::ok(); }

Confined<void> ConfinedFolder::move_over(const fs::path& from, const fs::path& to, Flush flush) const {
  if (!plain(from)) return not_plain(path_, from);
  if (auto there = file_or_nothing(*this, to); !there) return korvex::Err{std::move(there).error()};
  if (device_name(to)) return not_regular(path_ / to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (flush == Flush::yes ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(long_path_below(reached_, from).c_str(), long_path_below(reached_, to).c_str(), flags)) {
    return failed_now(path_ / to);
  }
  return korvex::ok();
}

Confined<void> ConfinedFolder::move_new(const fs::path& from, const fs::path& to) const {
  return move_new_into(from, *this, to);
}

Confined<void> ConfinedFolder::move_new_into(const fs::path& from, const ConfinedFolder& into,
                                             const fs::path& to) const {
  if (!plain(from)) return not_plain(path_, from);
  if (!plain(to)) return not_plain(into.path_, to);
  if (device_name(to)) return not_regular(into.path_ / to);
  if (!::MoveFileExW(long_path_below(reached_, from).c_str(), long_path_below(into.reached_, to).c_str(), 0)) {
    return failed_now(into.path_ / to);
  }
  return korvex::ok();
}

namespace {

korvex::Result<std::unique_ptr<Opened>, ConfinedError> open_regular(const Below& below, const fs::path& name,
                                                                    Names names = Names::any) {
  const fs::path& folder = below.path;
  if (!plain(name)) return not_plain(folder, name);
  // (A device in every folder, NUL or COM1, is told by its name and never
  // opened: its kind is `other`, refused below.)
  auto opened = open_name(below, name, GENERIC_READ, ANY_SHARING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened) return opened;
  switch ((*opened)->kind) {
    case EntryKind::none: return failed(folder / name, ERROR_FILE_NOT_FOUND);
    case EntryKind::link: return link_at(folder / name);
    case EntryKind::file: break;
    default: return not_regular(folder / name);
  }
  if (names == Names::one) {
    const DWORD count = names_of((*opened)->handle);
    if (count == 0) return failed_now(folder / name);
    if (count > 1) return korvex::Err{ConfinedError{Kind::more_names, folder / name, std::string(MORE_NAMES)}};
  }
  if (!(*opened)->reparse) return opened;
  // Its data, which the reparse point itself doesn't hold; what is opened
  // must still be the file at the name.
  const fs::path path = folder / name;
  HANDLE data = ::CreateFileW(long_path_below(below.reached, name).c_str(), GENERIC_READ, ANY_SHARING, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (data == INVALID_HANDLE_VALUE) return failed_now(path);
  ::CloseHandle(std::exchange((*opened)->handle, data));
  if (::GetFileType(data) != FILE_TYPE_DISK) return said(path, NOT_REGULAR);
  const std::wstring expected = expected_final(below.resolved, name);
  if (!expected.empty() && !same_text(final_path(data), expected)) return link_at(path);
  return opened;
}

}  // namespace

Confined<std::optional<std::string>> ConfinedFolder::read(const fs::path& name, std::uint64_t most, Names names) const {
  auto opened = open_regular({path_, reached_, resolved_}, name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  HANDLE file = (*opened)->handle;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return failed_now(path_ / name);
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > most) return std::optional<std::string>();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &done, nullptr)) return failed_now(path_ / name);
    if (done == 0) return std::optional<std::string>(std::move(bytes));
    if (done > most - bytes.size()) return std::optional<std::string>();
    reserve_within(bytes, done, most);
    bytes.append(buffer, done);
  }
}

Confined<void> ConfinedFolder::read_pieces(const fs::path& name, std::span<char> buffer,
                                           const std::function<void(std::string_view)>& take, Names names) const {
  auto opened = open_regular({path_, reached_, resolved_}, name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  HANDLE file = (*opened)->handle;
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD done = 0;
    if (!::ReadFile(file, buffer.data(), most, &done, nullptr)) return failed_now(path_ / name);
    if (done == 0) return korvex::ok();
    take(std::string_view(buffer.data(), done));
  }
}

Confined<FileStamp> ConfinedFolder::copy_new(const fs::path& name, const ConfinedFolder& from,
                                             const fs::path& from_name, std::span<char> buffer, Flush flush,
                                             Names names) const {
  if (!plain(name)) return not_plain(path_, name);
  if (device_name(name)) return not_regular(path_ / name);
  auto opened = open_regular({from.path_, from.reached_, from.resolved_}, from_name, names);
  if (!opened) return korvex::Err{std::move(opened).error()};
  HANDLE source = (*opened)->handle;
  const std::wstring path = long_path_below(reached_, name);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused_at(name, ::GetLastError());
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  fs::path failing = path_ / name;
  bool written = true;
  DWORD error = ERROR_SUCCESS;
  while (written) {
    DWORD got = 0;
    if (!::ReadFile(source, buffer.data(), most, &got, nullptr)) {
      error = ::GetLastError();
      failing = from.path_ / from_name;
      written = false;
      break;
    }
    if (got == 0) break;
    for (DWORD at = 0; written && at < got;) {
      DWORD done = 0;
      written = ::WriteFile(file, buffer.data() + at, got - at, &done, nullptr) && done > 0;
      if (!written) error = ::GetLastError();
      at += done;
    }
  }
  if (written && flush == Flush::yes && !::FlushFileBuffers(file)) {
    error = ::GetLastError();
    written = false;
  }
  const FileStamp stamp = written ? stamp_of(file) : FileStamp{};
  ::CloseHandle(file);
  if (!written) {
    // Created here a moment ago: what it holds is cut, and it goes.
    ::DeleteFileW(path.c_str());
    return failed(failing, error);
  }
  return stamp;
}

Confined<FileStamp> ConfinedFolder::stamp(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  auto opened = open_name({path_, reached_, resolved_}, name, FILE_READ_ATTRIBUTES, ANY_SHARING);
  if (!opened) return korvex::Err{std::move(opened).error()};
  if ((*opened)->kind == EntryKind::none) return failed(path_ / name, ERROR_FILE_NOT_FOUND);
  if ((*opened)->kind == EntryKind::link) return link_at(path_ / name);
  if ((*opened)->handle == INVALID_HANDLE_VALUE) return not_regular(path_ / name);  // told by its name
  return stamp_of((*opened)->handle);
}

Confined<std::uint64_t> ConfinedFolder::name_count(const fs::path& name) const {
  if (!plain(name)) return not_plain(path_, name);
  auto opened = open_name({path_, reached_, resolved_}, name, FILE_READ_ATTRIBUTES, ANY_SHARING);
  if (!opened) return korvex::Err{std::move(opened).error()};
  switch ((*opened)->kind) {
    case EntryKind::none: return failed(path_ / name, ERROR_FILE_NOT_FOUND);
    case EntryKind::link: return link_at(path_ / name);
    case EntryKind::file: break;
    default: return not_regular(path_ / name);
  }
  const DWORD count = names_of((*opened)->handle);
  if (count == 0) return failed_now(path_ / name);
  return std::uint64_t{count};
}

Confined<void> ConfinedFolder::remove_file(const fs::path& name) const {
  auto there = file_or_nothing(*this, name);
  if (!there) return korvex::Err{std::move(there).error()};
  if (*there == EntryKind::none) return korvex::ok();
  if (device_name(name)) return not_regular(path_ / name);
  if (!::DeleteFileW(long_path_below(reached_, name).c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return failed(path_ / name, error);
  }
  return korvex::ok();
}

Confined<void> ConfinedFolder::remove_folder(const fs::path& name) const {
  auto there = kind(name);
  if (!there) return korvex::Err{std::move(there).error()};
  if (*there == EntryKind::none) return korvex::ok();
  if (*there == EntryKind::link) return link_at(path_ / name);
  if (*there != EntryKind::folder) return failed(path_ / name, ERROR_DIRECTORY);
  if (!::RemoveDirectoryW(long_path_below(reached_, name).c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return failed(path_ / name, error);
  }
  return korvex::ok();
}

Confined<std::optional<ConfinedFolder>> ConfinedFolder::remove_or_open(const fs::path& name, EntryKind) const {
  if (!plain(name)) return not_plain(path_, name);
  using Held = std::optional<ConfinedFolder>;
  const fs::path path = path_ / name;
  auto opened = open_name({path_, reached_, resolved_}, name, DELETE | FILE_READ_ATTRIBUTES, ANY_SHARING);
  if (!opened) return korvex::Err{std::move(opened).error()};
  switch ((*opened)->kind) {
    case EntryKind::none: return Held();
    case EntryKind::folder: {
      opened->reset();  // held below without delete sharing instead
      auto folder = open_child(name);
      if (!folder) {
        if (folder.error().kind == Kind::missing) return Held();
        return korvex::Err{std::move(folder).error()};
      }
      return Held(std::move(*folder));
    }
    case EntryKind::link:
      // Only a link opened as itself can go as itself; the handle of one the
      // system followed (wine's) holds what it leads to.
      if (!(*opened)->surrogate) return link_at(path);
      break;
    default: break;
  }
  if ((*opened)->handle == INVALID_HANDLE_VALUE) return not_regular(path);  // a device's name: nothing opened
  if (!delete_opened((*opened)->handle)) return failed_now(path);
  return Held();
}

Confined<FileLock> ConfinedFolder::lock(const fs::path& name, bool exclusive, bool wait) const {
  if (!plain(name)) return not_plain(path_, name);
  const fs::path path = path_ / name;
  auto there = kind(name);
  if (!there) return korvex::Err{std::move(there).error()};
  if (*there == EntryKind::link) return link_at(path);
  if (*there != EntryKind::none && *there != EntryKind::file) return not_regular(path);
  // Opened as itself, never what a link leads to; made only where nothing
  // stands, so never through a link either. Without FILE_SHARE_DELETE, as
  // FileLock's files are, so nobody removes or replaces it while it is open.
  const std::wstring wide = long_path_below(reached_, name);
  const auto open_as = [&](DWORD access, DWORD disposition) {
    return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  const auto open = [&] {
    HANDLE file = open_as(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      file = open_as(GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
      if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
        file = open_as(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
      }
    }
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {  // another user's lock file
      file = open_as(GENERIC_READ, OPEN_EXISTING);
    }
    return file;
  };
  HANDLE file = platform::open_lock_file(open, wait);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      return korvex::Err{ConfinedError{Kind::held, path, platform::os_error_text(error)}};
    }
    return failed(path, error);
  }
  Opened held;
  held.handle = file;
  // What was opened is judged again: it may have been put there meanwhile.
  if (::GetFileType(file) != FILE_TYPE_DISK) return not_regular(path);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return failed_now(path);
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    return link_at(path);
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return not_regular(path);
  const std::wstring expected = expected_final(resolved_, name);
  if (!expected.empty() && !same_text(final_path(file), expected)) return link_at(path);
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  OVERLAPPED whole{};
  if (!::LockFileEx(file, flags, 0, 1, 0, &whole)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) {
      return korvex::Err{ConfinedError{Kind::held, path, platform::os_error_text(error)}};
    }
    return failed(path, error);
  }
  auto copy = open_child(".");
  if (!copy) return korvex::Err{std::move(copy).error()};
  return FileLock(reinterpret_cast<std::intptr_t>(held.release()), name,
                  std::make_unique<ConfinedFolder>(std::move(*copy)));
}

// No handle lets the file go while open, the holder's own included: it is
// closed first, and the removal is quietly left when a taker opened it
// meanwhile (its handle shares no deletion).
void ConfinedFolder::remove_lock_file(std::intptr_t handle, const fs::path& name) const noexcept {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  try {
    auto opened = open_name({path_, reached_, resolved_}, name, DELETE | FILE_READ_ATTRIBUTES, ANY_SHARING);
    if (opened && (*opened)->kind == EntryKind::file) (void)delete_opened((*opened)->handle);
  } catch (...) {
    // Removing the file is a courtesy: the lock is given back all the same.
  }
}

Confined<std::vector<FolderEntry>> ConfinedFolder::list() const {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(long_path_below(reached_, L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;  // an empty drive root has no "." entry
    return failed(path_, error);
  }
  DWORD error = ERROR_NO_MORE_FILES;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind kind = EntryKind::file;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0)) {
      kind = EntryKind::link;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      kind = EntryKind::folder;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      kind = EntryKind::other;
    }
    const std::uint64_t size =
        kind == EntryKind::file ? (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow : 0;
    entries.push_back(FolderEntry{fs::path(std::wstring(name)), kind, size});
  } while (::FindNextFileW(search, &found));
  error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return failed(path_, error);
  return entries;
}

}  // namespace korvex_platform::files
