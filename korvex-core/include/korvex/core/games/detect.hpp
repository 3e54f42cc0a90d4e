// Where a router's game is on this PC and which build it is. A router with a
// Steam app ([router.detect], else [router.launch]) is found only as a fully
// installed game of the Steam games list; one without is found at the first
// of its detection paths (or, without any, its launch `exe`) that exists once
// expanded. Nothing is cached and nothing is written.
//
//   auto expander = [&](std::string_view text) { return setup::expand_program_folders(program, text); };
//   auto game = detect_game(router, steam, expander);       // none: not installed
//   std::string build = build_id(router, steam, game ? std::optional(game->location) : std::nullopt);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/games/steam.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/result.hpp"

namespace korvex_core::games {

enum class FoundBy : std::uint8_t { Path = 0, Steam = 1 };

struct DetectedGame {
  FoundBy found_by = FoundBy::Path;
  std::uint32_t app_id = 0;        // the Steam app when found through Steam
  std::filesystem::path location;  // the Steam install folder, or the detection path that exists (file or folder)
  bool operator==(const DetectedGame&) const = default;
};

// Expands a detection path; none when it can't be expanded. Every caller
// passes setup::expand_program_folders over its program folders.
using PathExpander = std::function<std::optional<std::string>(std::string_view text)>;

// The router's game, or none when it isn't found.
std::optional<DetectedGame> detect_game(const manifest::RouterInfo& router, const std::vector<SteamGame>& steam,
                                        const PathExpander& expand);

// The folder of a game found at `location`: its parent when it names an
// existing file and has one, else the location itself.
std::filesystem::path folder_of_location(const std::filesystem::path& location);

// The folder of the router's game, or none when it isn't found.
std::optional<std::filesystem::path> game_folder(const manifest::RouterInfo& router,
                                                 const std::vector<SteamGame>& steam, const PathExpander& expand);

// `start` when it names a file called `name` (ASCII letters compared without
// regard to case); else the first such file in the folder `start` (listing
// order), then in each of its folders in listing order (links followed),
// searched the same way down to `depth` levels below `start`. Folders never
// match. None when there is none.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& start, std::string_view name,
                                               unsigned depth);

// How deep a game's executable is looked for below its folder.
inline constexpr unsigned EXECUTABLE_DEPTH = 4;

// What a file's digest text starts with.
inline constexpr std::string_view FILE_DIGEST_PREFIX = "sha256:";

// "sha256:" and the 64 lower-case hexadecimal digits of the file's SHA-256,
// read through one buffer of 1 MiB; only a regular file (links followed) is
// read. The error is the system's text, or "not a regular file".
korvex::Result<std::string, std::string> file_sha256(const std::filesystem::path& file);

// The installed build: "steam:{app}:{buildid}" for a router's Steam app that
// the list has (installed fully or not); else the first 23 characters of the
// digest text of the router's `game_exe` found from `location`; else empty.
std::string build_id(const manifest::RouterInfo& router, const std::vector<SteamGame>& steam,
                     const std::optional<std::filesystem::path>& location);

}  // namespace korvex_core::games
