// The one way the program reads its own text files (router manifests, scenario
// files, settings.toml, crash records): the whole file at once, at most
// MAX_TEXT_FILE_BYTES of it, and only when it is UTF-8. Errors name the path
// as the platform displays it:
//
//   auto text = read_text_file(path);
//   if (!text) return Err(text.error());                 // "{path}: {why}"
//   auto record = parse(*text);
//   if (!record) return Err(content_error(path, record.error()));   // "{path}:\n{why}"
//
// Files from elsewhere (a game's list files, pictures) are read with a limit
// of the caller's and a name of the caller's for the messages:
//
//   auto bytes = read_file_capped(path, 32 << 20, shown);  // "{shown} is bigger than 32 MB"
//
// The records the program keeps for the player in the user data folder
// (installed.toml, settings.toml, key files, crash records, the mixer's
// levels) are read only as plain files (regular_file.hpp) below a cap that
// fits the largest real one: a link, a device or a pipe in their place is
// refused, never followed or read, and says so:
//
//   auto text = read_kept_text(record, cap);   // "{path}: it is a link or a junction, ..."
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"

namespace korvex_platform::files {

// None of the program's own files comes near this; a bigger one is refused unread.
inline constexpr std::uint64_t MAX_TEXT_FILE_BYTES = std::uint64_t{16} << 20;

// The file's whole text, or "{path}: {why}": the platform's read error,
// "the file is bigger than 16 MB", or NOT_UTF8.
korvex::Result<std::string, std::string> read_text_file(const std::filesystem::path& path);

// "{name} is bigger than {limit in whole MiB} MB": a file or member refused
// for its size.
std::string bigger_than_text(std::string_view name, std::uint64_t limit);

// The file's bytes when it holds at most `limit` of them (a file of exactly
// the limit is read; a bigger or growing one is never read past limit + 1).
// Errors: "{name}: {the system's text}" when it can't be opened or read, and
// bigger_than_text(name, limit).
korvex::Result<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                          std::string_view name);

// Why the text of a file couldn't be had, without the path (the part after
// "{path}: " of read_text_file's error).
korvex::Result<std::string, std::string> read_text_file_bare(const std::filesystem::path& path);

// Why read_regular_file gave no bytes, as it follows "{path}: ":
// LINK_NOT_FOLLOWED, NOT_PLAIN_FILE, "the file is bigger than {MB} MB" for
// `most`, or the system's text.
std::string regular_file_failure_text(const RegularFileFailure& failure, std::uint64_t most);

// The whole text of a kept record: a plain file, not a link, of at most
// `most` bytes, holding UTF-8. The error is "{path}: {why}" with
// regular_file_failure_text's reason or NOT_UTF8.
korvex::Result<std::string, std::string> read_kept_text(const std::filesystem::path& path, std::uint64_t most);
// The same with the reason alone.
korvex::Result<std::string, std::string> read_kept_text_bare(const std::filesystem::path& path, std::uint64_t most);

// A path as the platform displays it in messages.
std::string display_path(const std::filesystem::path& path);

// "{path}: {error}": a file or folder operation that failed.
std::string path_error(const std::filesystem::path& path, std::string_view error);
// "{name}: {error}": the same for what the caller names in its own way.
std::string named_error(std::string_view name, std::string_view error);
// "{path}:\n{error}": a file that was read but whose content is refused.
std::string content_error(const std::filesystem::path& path, std::string_view error);

}  // namespace korvex_platform::files
