// The calls each system's implementation of files provides to the area's
// shared code (src/files/win/ on Windows, src/files/posix/ on Linux): the
// environment and the user data folder, the system's error texts, whole-file
// writes and reads, line appends, lock files, the names of temporary files and
// the Steam folder. Nothing outside the library sees them.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/files/files.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex_platform::platform {

// The system's text of an error number, with the number.
std::string os_error_text(std::uint32_t error);
std::optional<std::string> environment(std::string_view name);
std::optional<std::string> environment_value(std::string_view name);
std::string path_text(const std::filesystem::path& path);
// A path's text in the form this system tells file names apart in
// (files::file_key).
std::string file_key(std::string_view path_text);
std::optional<std::filesystem::path> user_data_folder();
std::vector<std::filesystem::path> home_folders();
// The real path of `path`, or the system's reason alone.
korvex::Result<std::filesystem::path, std::string> real_path(const std::filesystem::path& path);

korvex::Result<void, std::string> write_whole(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_whole_durable(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_whole_unflushed(const std::filesystem::path& path, std::string_view bytes);
korvex::Result<void, std::string> write_new_private(const std::filesystem::path& path, std::string_view bytes);
// Stops with nothing (no error) as soon as the file holds more than `most` bytes.
korvex::Result<std::optional<std::string>, std::string> read_whole(const std::filesystem::path& path,
                                                                   std::uint64_t most);
// Whether the name alone says `path` is a device, not a file, so that it is
// refused before anything opens it: on Windows NUL, COM1 or "con.txt" in any
// folder, or a name of the device namespace such as a pipe's "\\.\pipe\x";
// never on Linux, where a look at what stands there tells
// (posix/plain_open.hpp).
bool names_a_device(const std::filesystem::path& path);
korvex::Result<void, std::string> remove_file(const std::filesystem::path& path);
korvex::Result<void, files::AppendFailure> append_line(const std::filesystem::path& path, std::string_view line);
// Opens (creating it when missing) and locks a lock file, shared or exclusive,
// waiting for the lock or not: its handle, which close_handle releases, or why
// not (`held` when another holder has it).
korvex::Result<std::intptr_t, std::pair<bool, std::string>> lock_file(const std::filesystem::path& path, bool exclusive,
                                                                      bool wait);
// Closes a descriptor (Linux) or a handle (Windows) of this area: a lock
// file's, which gives the lock back, or a confined folder's.
void close_handle(std::intptr_t handle) noexcept;
// Removes the lock file and releases the lock, in the order that never lets a
// waiting taker hold the removed file unawares.
void unlock_and_remove_file(std::intptr_t handle, const std::filesystem::path& path) noexcept;
// ".tmp-{pid}-{n}", a fresh n each time: what a temporary file's name adds
// to the name of the file it becomes (shared by every writer of this library).
std::string temporary_suffix();
// Removes the temporary files that saves of `path` left when their process
// ended before the rename (their process is gone); failures are passed over.
void remove_stale_temporaries(const std::filesystem::path& path) noexcept;

// The Steam folder as the system records it (none when it does not), and the
// folder to look in otherwise.
std::optional<std::string> steam_configured_folder();
std::string steam_fallback_folder();

}  // namespace korvex_platform::platform
