// `release build` and `release sign`: the repository turned into a release
// folder, its zip, the installer (launcher, zip, u64 length, "KORVEXSZ"),
// hub packages of the game routers and the signed release feed; and a
// hand-edited feed signed. The smoke test and the licence list are here too,
// with the engine's time limit, the ending of stray test guests and the build
// tool's metadata injectable for tests.
//
//   korvex_cli::run_release_command(args, out);   // the words after "release"
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// The repository's build tool (tools/korvex-build), run by name through PATH.
inline constexpr std::string_view BUILD_TOOL = "korvex-build";
// The installer's trailer: the zip's length (u64, little-endian), then this.
inline constexpr std::string_view INSTALLER_MARKER = "KORVEXSZ";
// Names an engine program that imports the staged project in place of the
// release's own engine, on a machine that can't run the engine being shipped
// (a Linux engine while the release carries Windows's). Unset or empty: the
// release's engine/godot.exe imports, as always.
inline constexpr std::string_view IMPORT_ENGINE_VARIABLE = "KORVEX_IMPORT_ENGINE";

struct SmokeOptions {
  // How long the engine may run before it is ended.
  std::chrono::milliseconds limit{120000};
  std::chrono::milliseconds poll{250};
  // Ends every test guest left behind (taskkill /F /IM mock-guest.exe); its
  // outcome is never looked at.
  std::function<void()> end_test_guests;
};

struct ReleaseOptions {
  SmokeOptions smoke;
  // The build tool's `metadata --format-version 1 --offline` output; none when
  // it can't be run. Unset: build_tool_metadata.
  std::function<std::optional<std::string>()> metadata;
};

CommandResult run_release_command(Words args, std::ostream& out, const ReleaseOptions& options = {});

// Plays the staged release once with its own engine; fails with "smoke test
// failed (exit {}, core loaded {}, game showed {}); see {}" or the system's text.
CommandResult smoke_test(const std::filesystem::path& engine, const std::filesystem::path& release, std::ostream& out,
                         const SmokeOptions& options = {});

// THIRD-PARTY-LICENSES.txt's header, and the licence list from the build
// tool's metadata ("name version: licence" lines of the outside packages,
// sorted, repeats dropped; a one-line note when there is no metadata or it
// isn't JSON).
std::string_view licenses_header();
std::string license_list(const std::optional<std::string>& metadata);

// Runs the build tool's metadata call in the current folder and gives what it
// wrote on standard output (its standard error is dropped); none when it
// can't be started. Output past METADATA_LIMIT is cut, and so doesn't read.
inline constexpr std::size_t METADATA_LIMIT = std::size_t{64} << 20;
std::optional<std::string> build_tool_metadata();

}  // namespace korvex_cli
