// The `package` command: `info` (what a package holds and how far it is
// trusted), `check` (the publish check before sharing), `sign` (signing a
// package file in place, written whole) and `router` (a router folder made
// into one checked, signed package). Also the pieces the release builder and
// `hub add` share: the publish check, the packaging of a router folder and
// the judgement of its routers' conformance reports.
//
//   auto made = package_router_folder("routers/mygame", key.name);   // unsigned, nothing written
//   bool clean = run_publish_check(made->package, true, out);         // prints as it goes
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/publish/scan.hpp"

namespace korvex_cli {

inline constexpr std::string_view EXPECTED_PACKAGE_COMMAND = "expected a package command";
inline constexpr std::string_view EXPECTED_PACKAGE_FILE = "expected a package FILE";
inline constexpr std::string_view CANT_BE_SHARED = "it can't be shared as it is";
inline constexpr std::string_view EXPECTED_ROUTER_FOLDER = "expected a router FOLDER";
inline constexpr std::string_view PACKAGE_ROUTER_NEEDS_OUT = "package router needs --out FILE";

// The words after `package`.
CommandResult run_package_command(Words args, std::ostream& out);

// The publish check of a package: with `compare_with_games`, the index of the
// files of the games on this PC (its line printed); then every file of the
// package scanned, each problem printed as "FAIL {file}: {problem}". True
// when nothing was found.
bool run_publish_check(const korvex_content::content::Package& package, bool compare_with_games, std::ostream& out);
// The scan alone, printing nothing: the problems of the package's files (the
// files its signature covers, in their order) against `index`, the files of
// the games on this PC (empty: games aside).
std::vector<korvex_content::publish::PublishProblem> publish_problems(
    const korvex_content::content::Package& package, const korvex_content::publish::GameFileIndex& index);

// A router folder as a package, unsigned, with the notes for its developer.
struct RouterPackage {
  korvex_content::content::Package package;
  std::vector<std::string> notes;
};
korvex::Result<RouterPackage, std::string> package_router_folder(const std::filesystem::path& folder,
                                                                 std::string_view author);

// The problems of the package's routers (each found by its files' names)
// with their conformance reports, as conformance_problem_text words them:
// none when every router has a passing report for exactly its files. The
// advice names `folder` when the package was made from that router folder,
// else each router's installed folder.
std::vector<std::string> conformance_problems(const korvex_content::content::Package& package,
                                              std::string_view folder = {});

// The package description of a router: "Korvex's router for {}: {}." with its
// block names, and a line per block when any block has a description.
std::string router_package_description(const korvex_core::manifest::RouterManifest& manifest);

}  // namespace korvex_cli
