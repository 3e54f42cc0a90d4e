// The package files a player can see on this PC: files picked one by one and
// the ".korvex" files lying in chosen folders (not their sub-folders), each
// read as a package. The list is what the content node shows, and what the
// review and the install search for packages that satisfy a need.
//
//   for (const CandidatePackage& candidate : content::find_package_files(folders, picked))
//     show(candidate.path, candidate.package ? item_counts(*candidate.package) : candidate.package.error());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/package.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view FILES_ON_THIS_PC = "Files on this PC";

// One package file: where it was found, its path as text, and the package
// read from it or the sentence reading it gave.
struct CandidatePackage {
  std::string source;
  std::string path;
  korvex::Result<Package, std::string> package;
};

// True when the name's extension (after its last ".", a leading "." alone
// being none) is "korvex" in any ASCII letter case.
bool is_package_file_name(std::string_view name);

// The picked files that exist (as given, in order), then each folder's package
// files that aren't listed yet (paths compared as text with "\" made "/" and
// lower-cased), each read. Never fails: what can't be listed is passed over.
std::vector<CandidatePackage> find_package_files(const std::vector<std::string>& folders,
                                                 const std::vector<std::string>& picked);

// Reads each path as a package file, in order.
std::vector<CandidatePackage> collect_local_packages(const std::vector<std::string>& paths);

}  // namespace korvex_content::content
