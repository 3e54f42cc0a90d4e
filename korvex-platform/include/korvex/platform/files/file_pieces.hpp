// Reading a regular file from start to end through one buffer of the
// caller's, piece by piece, so that a file of any size takes constant memory
// (a digest of a game's executable). Only regular files are read, links
// followed: a FIFO, a device or a folder is refused without waiting on it.
//
//   std::vector<char> buffer(1 << 20);
//   auto read = files::read_pieces(path, buffer, [&](std::string_view piece) { hash.update(piece); });
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_platform::files {

// The error for anything but a regular file.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// Hands each piece the system reads (at most `buffer.size()` bytes, never
// empty) to `take`, in file order, until the end of the file. Errors: the
// system's text of a failed open or read ("{message} (os error N)"), or
// NOT_A_REGULAR_FILE. A failed read comes after the pieces before it were taken.
korvex::Result<void, std::string> read_pieces(const std::filesystem::path& path, std::span<char> buffer,
                                              const std::function<void(std::string_view)>& take);

}  // namespace korvex_platform::files
