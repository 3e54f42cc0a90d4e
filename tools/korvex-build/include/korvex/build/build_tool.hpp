// korvex-build: the repository's build tool as `release build` runs it, by
// name through PATH. It answers two calls:
//   korvex-build build --release -p PACKAGE...     the mingw-w64 cross build of
//       the named deliverables, copied into target/release under their
//       release names; KORVEX_CROSS_BUILD_DIR names an already configured
//       cross build to build them in (else build/release-win, configured
//       for a release each time)
//   korvex-build metadata --format-version 1 --offline
//       the packages as JSON: the repository's own (source null) and the
//       outside libraries linked into the deliverables, with their Debian
//       versions and licences
// Both run in the repository's root folder. Linux only: the cross build and
// Debian's package data are this machine's.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_build {

inline constexpr std::string_view PROGRAM = "korvex-build";

// One outside library, a line of cmake/third_party_packages.txt.
struct ThirdPartyPackage {
  std::string title;
  std::string name;
  bool installed = false;  // an installed Debian package; else a fetched source package
  std::string where;       // the Debian package, or the folder under build/third_party
};

// The lines of the list ("#" comments and blank lines skipped); an error names
// the first line that isn't four fields with a known kind.
korvex::Result<std::vector<ThirdPartyPackage>, std::string> parse_third_party_list(std::string_view text);

// The licence of a Debian copyright file in the machine-readable format: the
// first line of the "License:" field of its "Files: *" paragraph; none when
// the file isn't in that format or has no such field.
std::optional<std::string> debian_license(std::string_view copyright);

// The version a fetched source package was compiled in, from its stamp
// ("<package> <version> (source <version compiled>)" or "<package> <version>").
std::string source_stamp_version(std::string_view stamp);

// The metadata JSON of the repository at `repo`.
korvex::Result<std::string, std::string> metadata_json(const std::filesystem::path& repo);

// A deliverable package: its name, its CMake target and the files it leaves
// in target/release (the file in the cross build's folder, its release name).
struct Deliverable {
  std::string_view package;
  std::string_view target;  // empty: not built by this repository
  std::vector<std::pair<std::string_view, std::string_view>> files;
};
std::span<const Deliverable> deliverables();

// The whole program: its arguments (after its own name); the exit code.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace korvex_build
