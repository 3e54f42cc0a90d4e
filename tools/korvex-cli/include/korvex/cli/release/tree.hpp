// The release's two folder-tree operations: copying a tree into the release
// folder with a skip test, and writing a finished folder as a reproducible
// zip (ZIP64 form, fixed time, names relative to the folder with "/", a
// folder's own files in byte order before its subfolders, which are visited
// in reverse byte order). Both follow links to folders, and visit each
// resolved folder once, so a link cycle ends.
//
//   auto copied = copy_tree(repo / "godot", stage / "godot", project_skip);   // files copied
//   auto zipped = zip_folder(stage, out / "Korvex-0.1.0.zip");
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "korvex/result.hpp"

namespace korvex_cli {

// True leaves the entry (by its full path) out; a folder left out is not entered.
using SkipTest = std::function<bool(const std::filesystem::path&)>;

// Copies `source` into `destination` (made with its parents), replacing files
// of the same names. Errors: "{}: {}" with the folder or file concerned and
// the system's text.
korvex::Result<std::uint64_t, std::string> copy_tree(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination, const SkipTest& skip);

// Copies one file over another: a file already at `target` is replaced (it is
// removed first, which copying over it alone doesn't do on every system).
std::error_code copy_file_over(const std::filesystem::path& source, const std::filesystem::path& target);

// Writes the files under `folder` into the zip `archive`, whole: into a
// temporary file beside it, renamed over it at the end (a failure leaves the
// old archive as it was; a device, a pipe or a socket at `archive` is never
// written over). Errors: "{}: {}" with the archive and the system's text when
// it can't be created, or files::NOT_WRITTEN_OVER; the system's text when a folder can't be
// listed or a file read; the zip writer's text.
korvex::Result<void, std::string> zip_folder(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace korvex_cli
