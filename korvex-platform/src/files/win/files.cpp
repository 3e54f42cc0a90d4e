// Windows: the calls of files, from the environment, the user data folder,
// the home folder and the system's error texts to whole-file writes and reads
// (a temporary file, then a move), line appends and lock files. Each path is
// handed to the system in the form no length limit binds (long_path.hpp),
// which reaches the file the usual form would.
#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/base/utf16.hpp"
#include "korvex/base/text.hpp"
#include "korvex/platform/fail.hpp"
#include "bounded_buffer.hpp"
#include "files/file_calls.hpp"
#include "files/win/final_path.hpp"
#include "files/win/lock_open.hpp"
#include "files/win/long_path.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "system/win/windows.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace korvex_platform::platform {

std::optional<std::string> environment(std::string_view name) {
  std::wstring key = korvex_base::utf16::to_wide(name);
  DWORD n = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(key.c_str(), value.data(), n);
  if (n == 0) return std::nullopt;
  value.resize(n);
  return korvex_base::utf16::from_wide(value);
}

namespace {

bool is_whole_utf16(std::wstring_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (korvex_base::utf16::is_low_surrogate(unit)) return false;
    if (!korvex_base::utf16::is_high_surrogate(unit)) continue;
    if (i + 1 == units.size() || !korvex_base::utf16::is_low_surrogate(units[i + 1])) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring key = korvex_base::utf16::to_wide(name);
  std::wstring value;
  // The value may change between the two calls: ask again until it fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) {
      // An empty value gives 0 too, without an error.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    value.assign(needed, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got = ::GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < needed) {
      value.resize(got);
      if (!is_whole_utf16(value)) return std::nullopt;
      return korvex_base::utf16::from_wide(value);
    }
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return korvex_base::utf16::from_wide(path.native()); }

// Each name in upper case by the system's own table, the one its file
// systems open names by (LCMapStringEx's file system rules, not a
// language's), one UTF-16 unit at a time as they compare names, so that a
// letter written in two units keeps its case: "hud" and "HUD" are one key,
// the Kelvin sign and k two, as they are two files.
std::string file_key(std::string_view path_text) {
  std::wstring key = korvex_base::utf16::to_wide(path_text);
  const auto surrogate = [](wchar_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; };
  std::wstring upper;
  for (std::size_t at = 0; at < key.size();) {
    if (surrogate(key[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < key.size() && !surrogate(key[end]) && end - at < INT_MAX) ++end;
    const int units = static_cast<int>(end - at);
    upper.resize(end - at);
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.data() + at, units, upper.data(), units,
                                  nullptr, nullptr, 0);
    // (These rules map each unit to one; the call fails only on arguments
    // it can't take, where the run keeps its letters but for ASCII's.)
    if (n == units) {
      std::copy(upper.begin(), upper.end(), key.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      for (std::size_t i = at; i < end; ++i) {
        if (key[i] >= L'a' && key[i] <= L'z') key[i] = static_cast<wchar_t>(key[i] - L'a' + L'A');
      }
    }
    at = end;
  }
  for (wchar_t& unit : key) {
    if (unit == L'\\') unit = L'/';
  }
  return korvex_base::utf16::from_wide(key);
}

std::optional<std::filesystem::path> user_data_folder() {
  auto local = environment("LOCALAPPDATA");
  if (!local) return std::nullopt;
  return std::filesystem::path(korvex_base::utf16::to_wide(*local)) / L"Korvex";
}

std::vector<std::filesystem::path> home_folders() {
  std::vector<std::filesystem::path> homes;
  PWSTR profile = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DONT_VERIFY, nullptr, &profile)) &&
      profile != nullptr && *profile != L'\0') {
    homes.emplace_back(std::wstring(profile));
  }
  ::CoTaskMemFree(profile);
  // The variable, which a parent process may have set to another folder.
  if (auto variable = environment("USERPROFILE")) {
    std::filesystem::path named(korvex_base::utf16::to_wide(*variable));
    if (homes.empty() ||
        korvex_base::text::path_key(path_text(homes.front())) != korvex_base::text::path_key(*variable)) {
      homes.push_back(std::move(named));
    }
  }
  return homes;
}

korvex::Result<std::filesystem::path, std::string> real_path(const std::filesystem::path& path) {
  // Nothing stands at no path, as on Linux.
  if (path.empty()) return korvex::Err{os_error_text(ERROR_FILE_NOT_FOUND)};
  // Whatever stands there, a folder too, opened only to ask its final path.
  HANDLE handle = ::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return korvex::Err{os_error_text(::GetLastError())};
  const std::wstring final = final_path(handle);
  const DWORD error = final.empty() ? ::GetLastError() : ERROR_SUCCESS;
  ::CloseHandle(handle);
  if (final.empty()) return korvex::Err{os_error_text(error == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : error)};
  return std::filesystem::path(usual_form(final));
}

std::string os_error_text(std::uint32_t error) {
  const std::string system = korvex_base::system::system_message(korvex_base::system::hresult_from_win32(error));
  std::string message(korvex_base::text::trim_end(system));
  if (message.empty()) message = "error";
  return message + " (os error " + std::to_string(error) + ")";
}

namespace {
// Writes `bytes` to a fresh temporary file beside `path`, flushed to disk
// unless `quick`, and moves it onto `path` (replacing what stands there when
// `replace`).
korvex::Result<void, std::string> write_and_move(const std::filesystem::path& path, std::string_view bytes,
                                                 bool replace, bool quick = false) {
  if (!quick) remove_stale_temporaries(path);
  // A name taken already (left by an earlier process that had this one's id)
  // gives way to the next.
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
    temporary = long_path(path.wstring() + korvex_base::utf16::to_wide(temporary_suffix()));
    file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(::GetLastError()));
  bool written = true;
  while (written && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    written = ::WriteFile(file, bytes.data(), chunk, &done, nullptr) && done > 0;
    bytes.remove_prefix(done);
  }
  written = written && (quick || ::FlushFileBuffers(file));
  DWORD error = ::GetLastError();
  ::CloseHandle(file);
  const DWORD flags = (quick ? 0 : MOVEFILE_WRITE_THROUGH) | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (written && ::MoveFileExW(temporary.c_str(), long_path(path).c_str(), flags)) return korvex::ok();
  if (written) error = ::GetLastError();
  ::DeleteFileW(temporary.c_str());
  return fail(os_error_text(error));
}
}  // namespace

korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_move(path, bytes, true);
}

korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_move(path, bytes, true, true);
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the move is on disk.
korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_move(path, bytes, true);
}

// The file takes the access list of its folder; the user data folder under
// %LOCALAPPDATA% is its owner's alone.
korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_move(path, bytes, false);
}

namespace {

// Whether `path` names something in the system's device namespace ("\\.\pipe\x",
// "\\.\COM1", "\\?\GLOBALROOT\..."), not a file on a drive or a share
// ("\\?\C:\...", "\\?\UNC\server\share\...").
bool in_device_namespace(std::wstring_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const std::string text = korvex_base::utf16::from_wide(path.substr(0, 16));
  if (text.size() < 4 || !separator(text[0]) || !separator(text[1]) || (text[2] != '.' && text[2] != '?') ||
      !separator(text[3])) {
    return false;
  }
  const std::string_view rest = std::string_view(text).substr(4);
  const auto begins = [&](std::string_view start) {
    return rest.size() >= start.size() && korvex_base::text::ascii_iequal(rest.substr(0, start.size()), start);
  };
  const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                     ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                     (rest.size() == 2 || separator(rest[2]));
  const bool share = begins("UNC") && rest.size() > 3 && separator(rest[3]);
  return !(drive || share || begins("Volume{"));
}

}  // namespace

bool names_a_device(const std::filesystem::path& path) {
  return files::is_device_name(korvex_base::utf16::from_wide(path.filename().wstring())) ||
         in_device_namespace(path.native());
}

korvex::Result<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path,
                                                                   std::uint64_t most) {
  // Only a plain file on a disk, told apart before it is opened (a device may
  // refuse the open or its read never end, a pipe's read would wait) and
  // again on what was opened.
  if (names_a_device(path)) return fail(std::string(files::NOT_PLAIN_FILE));
  HANDLE file =
      ::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(os_error_text(::GetLastError()));
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return fail(std::string(files::NOT_PLAIN_FILE));
  }
  // A file already over the limit is refused unread.
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart >= 0 && static_cast<std::uint64_t>(size.QuadPart) > most) {
    ::CloseHandle(file);
    return std::optional<std::string>();
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &done, nullptr)) {
      DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return fail(os_error_text(error));
    }
    if (done == 0) break;
    if (done > most - bytes.size()) {
      ::CloseHandle(file);
      return std::optional<std::string>();
    }
    reserve_within(bytes, done, most);
    bytes.append(buffer, done);
  }
  ::CloseHandle(file);
  return std::optional<std::string>(std::move(bytes));
}

korvex::Result<void, std::string> remove_file(const std::filesystem::path& path) {
  if (!::DeleteFileW(long_path(path).c_str())) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return fail(os_error_text(error));
  }
  return korvex::ok();
}

korvex::Result<void, files::AppendFailure> append_line(const std::filesystem::path& path, std::string_view line) {
  HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return korvex::Err{files::AppendFailure{true, os_error_text(::GetLastError())}};
  std::string bytes;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    if (::ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n') bytes = "\n";
  }
  bytes.append(line);
  DWORD error = 0;
  if (bytes.size() > UINT32_MAX) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) {
      error = ::GetLastError();
    } else if (done != bytes.size()) {
      error = ERROR_DISK_FULL;
    }
  }
  ::CloseHandle(file);
  if (error != 0) return korvex::Err{files::AppendFailure{false, os_error_text(error)}};
  return korvex::ok();
}

HANDLE open_lock_file(const std::function<HANDLE()>& open, bool wait) {
  HANDLE file = open();
  for (int attempt = 0; wait && file == INVALID_HANDLE_VALUE && attempt < 200; ++attempt) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    ::Sleep(5);
    file = open();
  }
  return file;
}

// The file is opened without FILE_SHARE_DELETE, so nobody can remove or
// replace it while any taker holds it open: a holder that removes it after
// giving the lock back fails quietly while another taker has it open, and the
// name never leads to a second lock file beside a locked one (whether the
// system deletes on close or at once). The lock itself is LockFileEx's, which
// the system gives back when the process ends in any way.
korvex::Result<std::intptr_t, std::pair<bool, std::string>> lock_file(const std::filesystem::path& path, bool exclusive,
                                                                      bool wait) {
  const auto refused = [](bool held, DWORD error) {
    return korvex::Err<std::pair<bool, std::string>>{{held, os_error_text(error)}};
  };
  const std::wstring name = long_path(path);
  const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const auto open = [&] {
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {  // another user's lock file
      file = ::CreateFileW(name.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return file;
  };
  HANDLE file = open_lock_file(open, wait);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return refused(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED, error);
  }
  const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  OVERLAPPED whole{};
  if (!::LockFileEx(file, flags, 0, 1, 0, &whole)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return refused(error == ERROR_LOCK_VIOLATION, error);
  }
  return reinterpret_cast<std::intptr_t>(file);
}

void close_handle(std::intptr_t handle) noexcept { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// No handle lets the file go while open, the holder's own included: it is
// closed first, and the removal fails quietly when a taker opened it meanwhile.
void unlock_and_remove_file(std::intptr_t handle, const std::filesystem::path& path) noexcept {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  ::DeleteFileW(long_path(path).c_str());
}

}  // namespace korvex_platform::platform
