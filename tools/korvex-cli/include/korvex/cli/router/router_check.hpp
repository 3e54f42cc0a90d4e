// The router check: what is right and wrong with a router's work folder the
// way the host will use it, on this PC. `run_router_check` looks at
// router.toml, its docs files and router.lua, plans each block with the other
// installed routers, finds the game (its anti-cheat, launch recipe, setup and
// content lists) and reads the conformance record, and gives one check line
// per finding in a fixed order. It never fails as a whole; three failures
// (router.toml, the other routers, registering the router) end it early.
//
//   auto report = run_router_check(folder, routers_folders(given), steam, tool_folders());
//
// `router check` (and `check-router`) prints that report, after the kit in
// the running game has tried the router too with --live; `router propose`
// carries its summary.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/check_report/check_report.hpp"
#include "korvex/content/in_place/content_cache.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/tooling/lua_check/router_check.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_cli {

// The cache folder of the content-list reads is made new under the system's
// temporary folder, under this name or (when that is taken) the name with
// "-1", "-2", ... after it, and removed again at the end of the check.
inline constexpr std::string_view CHECK_CACHE_NAME = "korvex-content-check-{}-{}";

// The router.lua problems of a router, checked against its own block ids.
std::vector<korvex_tooling::lua_check::ApiProblem> router_lua_problems(
    std::string_view lua, const korvex_core::manifest::RouterManifest& manifest);

// The detail of a content list read with items: the count (the cut ones
// included) "read in place", the first five names, and with an icon pattern
// "; {} with icons".
std::string contents_detail(const korvex_content::in_place::Contents& contents, bool with_icons);

// The lines of a router.lua text: a line feed at the very end starts no line.
std::size_t text_line_count(std::string_view text);

CheckReport run_router_check(const std::filesystem::path& folder,
                             std::span<const std::filesystem::path> routers_folders,
                             const std::vector<korvex_core::games::SteamGame>& steam,
                             const korvex_core::setup::ProgramFolders& tools);

// What `router check` meets outside the router: the Steam folder and the
// discovery table through which --live asks the kit.
struct CheckSurroundings {
  std::optional<std::string> steam_folder;
  std::string discovery;
};

// The words after `router check`.
CommandResult run_router_check_command(Words args, std::ostream& out);
CommandResult run_router_check_command_with(Words args, const CheckSurroundings& surroundings, std::ostream& out);

}  // namespace korvex_cli
