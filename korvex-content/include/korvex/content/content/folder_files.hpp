// Reading a folder to pack it or send it (a router packaged, a scenario's
// addons and routers, a proposal's work folder): every plain file below the
// folder, by its path relative to it with "/" between parts. Only what lies
// inside the folder is taken: a link (a symbolic link or a junction, to a file
// or a folder, inside or outside) is refused, never followed, and so is a
// device, a pipe or a socket, each with an error naming its path. Each file is
// opened without following a link, checked on the opened file and read with
// a limit, so what the folder holds can't make the reader hold more than a
// package may. The folder named itself may be a link (a linked router folder).
//
//   std::uint64_t budget = content::PACKAGE_SIZE_CAP;
//   auto files = content::read_folder_files(folder, budget);   // path -> bytes
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view LINK_REFUSED =
    "{}: it's a link; only files inside the folder are packed, never what a link points to";
inline constexpr std::string_view NOT_A_PLAIN_FILE =
    "{}: it isn't a plain file (a device, a pipe or a socket); only plain files are packed";
inline constexpr std::string_view FOLDER_TOO_BIG = "{}: it unpacks to more than 512 MB";
inline constexpr std::string_view FOLDER_TOO_MANY_FILES =
    "{}: more than {} files and folders, more than a package holds";

// One file to pack, named by the packer (a scenario, its cover picture, a
// device template): its bytes when it is a plain file within `budget`, which
// they use up. Errors: LINK_REFUSED, NOT_A_PLAIN_FILE, FOLDER_TOO_BIG, or
// "{path}: {why}" when it can't be read.
korvex::Result<std::string, std::string> read_packed_file(const std::filesystem::path& path, std::uint64_t& budget);

// Every file below `folder` by its relative path. `budget` is what the files
// may still hold, in bytes, which they use up: the file that passes it gives
// FOLDER_TOO_BIG with its path; more files and folders than a package holds
// members give FOLDER_TOO_MANY_FILES with the folder. Errors otherwise: LINK_REFUSED,
// NOT_A_PLAIN_FILE, or "{path}: {why}" for a folder that can't be listed or a
// file that can't be read.
korvex::Result<std::map<std::string, std::string>, std::string> read_folder_files(const std::filesystem::path& folder,
                                                                                  std::uint64_t& budget);
// The same with a budget of a whole package (PACKAGE_SIZE_CAP).
korvex::Result<std::map<std::string, std::string>, std::string> read_folder_files(const std::filesystem::path& folder);

}  // namespace korvex_content::content
