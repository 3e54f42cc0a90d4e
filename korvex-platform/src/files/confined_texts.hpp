// What both systems' confined folders say of a name they refuse, and the
// error of a link met on the way: written once for src/files/win/ and
// src/files/posix/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_platform::files::confined {

inline constexpr std::string_view NOT_PLAIN = "not a plain file or folder name";
inline constexpr std::string_view NOT_REGULAR = "not a plain file (a folder, a device, a pipe or a socket)";

inline korvex::Err<ConfinedError> link_at(const std::filesystem::path& path) {
  return korvex::Err{ConfinedError{ConfinedError::Kind::link, path, std::string()}};
}

}  // namespace korvex_platform::files::confined
