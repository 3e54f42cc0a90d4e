// What both systems' confined folders share beyond the walk: what they say of
// a name they refuse, the error of a link met on the way, and the check of
// what stands at a file's name before it is replaced or removed. Written once
// for src/files/win/ and src/files/posix/, which give each the system's own
// error for a folder where a file was wanted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_platform::files {

inline constexpr std::string_view NOT_PLAIN = "not a plain file or folder name";
inline constexpr std::string_view NOT_REGULAR = "not a plain file (a folder, a device, a pipe or a socket)";

inline korvex::Err<ConfinedError> link_at(const std::filesystem::path& path) {
  return korvex::Err{ConfinedError{ConfinedError::Kind::link, path, std::string()}};
}

inline korvex::Err<ConfinedError> not_plain(const std::filesystem::path& folder, const std::filesystem::path& name) {
  return korvex::Err{ConfinedError{ConfinedError::Kind::other, folder / name, std::string(NOT_PLAIN)}};
}

// Each system's: the error of a folder standing at `path` where a file was
// wanted, in the system's words.
ConfinedError folder_error(const std::filesystem::path& path);

// What stands at `name` in `folder` before a file there is replaced or
// removed: nothing, a file, or something else that is neither a folder nor a
// link. A link is refused as one, a folder with folder_error.
Confined<EntryKind> file_or_nothing(const ConfinedFolder& folder, const std::filesystem::path& name);

}  // namespace korvex_platform::files
