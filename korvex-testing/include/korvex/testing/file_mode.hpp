// A file's permission bits as the system keeps them, for tests of files made
// readable by their owner alone. Linux has mode bits (0600); a Windows file
// takes the access list of its folder and has none, so there it is none. A file
// that can't be looked at has ~0u, which is no mode.
#pragma once

#include <filesystem>
#include <optional>

namespace korvex_testing {

std::optional<unsigned> file_mode(const std::filesystem::path& path);

}  // namespace korvex_testing
