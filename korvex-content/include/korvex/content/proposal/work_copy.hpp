// Router work copies: a router's files taken into memory (an installed
// router's folder, or the first router of a package file) and written into a
// new work folder that a developer edits and later proposes. Every relative
// path is joined part by part through the checked join, so no path of a
// package or a proposal writes outside the folder it belongs to.
//
//   auto message = proposal::get_work_copy("cave_game", routers_folders, "work");
//   auto files = proposal::read_folder_files(folder);   // path -> bytes
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/proposal/proposal_file.hpp"
#include "korvex/result.hpp"

namespace korvex_content::proposal {

inline constexpr std::string_view WORK_FOLDER_EXISTS = "{} already exists; pick a new work folder";
inline constexpr std::string_view HOLDS_NO_ROUTER = "{} holds no router";
inline constexpr std::string_view NO_INSTALLED_ROUTER =
    "no installed router `{}` (look in the content browser or a hub)";
inline constexpr std::string_view WORK_COPY_MADE =
    "{} {} ({} files) in {}; its notes.md and MODLOG.md say what's known";
inline constexpr std::string_view PACKAGE_SUFFIX = ".korvex";

// Every file under `folder` by its relative path ("/" between parts), as
// content::read_folder_files reads a folder to pack: plain files inside it
// only, a link, device, pipe or socket refused with its path, at most a
// package's worth of bytes.
korvex::Result<RouterFiles, std::string> read_folder_files(const std::filesystem::path& folder);

// `folder` joined with a relative path part by part through the checked join;
// "`{}` can't be used as a file name" for a refused part.
korvex::Result<std::filesystem::path, std::string> router_file_path(const std::filesystem::path& folder,
                                                                    std::string_view path);

// Writes the files under `folder` in path order, each one whole, making the
// folders on the way: the system's text alone when a folder can't be made,
// "{path}: {why}" when a file can't be written.
korvex::Result<void, std::string> write_router_files(const std::filesystem::path& folder, const RouterFiles& files);

// Makes the work copy of a router (an installed router's id, or a package
// file ending in ".korvex") in `work_folder`, which must not exist yet.
// Gives the message to print.
korvex::Result<std::string, std::string> get_work_copy(std::string_view source,
                                                       std::span<const std::filesystem::path> routers_folders,
                                                       const std::filesystem::path& work_folder);

// The router ids that a package's entry names hold ("routers/{id}/..."), one
// for each such name, in order.
std::vector<std::string_view> routers_in_package(std::span<const std::string> names);

}  // namespace korvex_content::proposal
