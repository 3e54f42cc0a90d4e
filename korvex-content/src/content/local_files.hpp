// What the content operations ask of the files at a destination: whether
// anything stands there, and whether a folder there holds anything of
// anyone's (a tree of folders holding no file holds nothing).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex_content::content {

// True when something (a file, a folder, a link, even a broken one) stands at
// `path`, or when the system can't say (a folder that can't be looked into);
// `failed`, when given, then gets the system's reason ("{path}: {why}"),
// unless it holds one already.
bool something_at(const std::filesystem::path& path, std::optional<std::string>* failed = nullptr);

// True when something of anyone's stands at `path`: anything but a folder
// (a file, a link, even a broken one, a device), or a folder holding, at any
// depth, anything but folders. A folder holding nothing, or only folders
// that hold nothing else, holds nothing: false, as where nothing stands.
// The folder is walked from the one holding it, each folder opened from
// the one above without following a link and listed once (the cost grows
// with the tree), no deeper than files::MOST_TREE_DEPTH levels: a tree
// deeper than that holds something. A folder at `path` or below it that
// can't be opened or listed holds what Korvex can't see: true, whatever the
// rest of the tree holds and in whatever order it is listed, and so does a
// folder at `path` whose holder can't be opened (searchable but not
// readable). Where the system can't say whether anything stands at `path`
// at all (the look at it fails) it is true too, and `failed` gets the
// system's reason as something_at gives it.
bool something_in(const std::filesystem::path& path, std::optional<std::string>* failed = nullptr);

}  // namespace korvex_content::content
