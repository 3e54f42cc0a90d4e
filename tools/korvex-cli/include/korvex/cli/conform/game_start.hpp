// Starting a router's game for `router conform --start`: the launch recipe's
// block settings filled in with their defaults, its placeholders ({game},
// {korvex}, {tools}, {router}, %NAME%) expanded for this one router, then a
// store address opened through the shell or a program started from its
// argument vector (never a command line for a shell). At the end of the run a
// started program gets 3 s to end while the host heartbeat goes on, and is
// terminated after that; a game opened through a store address is left alone.
//
//   auto game = start_router_game(folder, manifest);   // after the channel exists
//   ...
//   link.close();                          // host state "exiting"
//   end_started_game(link, *game);
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/cli/game/kit_question.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "korvex/result.hpp"

namespace korvex_host {
class GuestLink;
}

namespace korvex_cli::conform {

inline constexpr std::string_view NO_LAUNCH = "the router has no [router.launch]";

// A store address, or a program and its arguments (the launch texts expanded).
using LaunchTarget = std::variant<korvex_host::sessions::LaunchUrl, korvex_host::sessions::LaunchProgram>;

// The game as the start step left it: a program the run holds until its end,
// or nothing to hold (a store address).
struct StartedGame {
  std::unique_ptr<StartedProgram> program;
};

// The recipe (its {setting.<id>} already filled) made startable: "steam://
// rungameid/{}" for a Steam app, whose exe and args aren't looked at; else the
// expanded exe and arguments; else "the launch recipe has no exe" or the first
// expansion error (the exe's, then each argument's in order).
korvex::Result<LaunchTarget, std::string> resolve_launch_target(const korvex_core::manifest::Launch& launch,
                                                                const korvex_core::setup::Placeholders& folders);

// The placeholder folders of the router in `folder`: the tool's install root
// and own folder, the router's folder, and its game as detection finds it
// among this PC's Steam games (none when Steam isn't found).
korvex_core::setup::Placeholders router_placeholders(const std::filesystem::path& folder,
                                                     const korvex_core::manifest::RouterManifest& manifest);

// The whole start step: "the router has no [router.launch]", the settings'
// errors, the resolution's errors, "couldn't start {}" and the shell's answer for
// an address the shell refuses, "starting {}: {}" for a program that can't
// start.
korvex::Result<StartedGame, std::string> start_router_game(const std::filesystem::path& folder,
                                                           const korvex_core::manifest::RouterManifest& manifest);

// Ends a started program (the link closed: its channel's host state says exiting).
void end_started_game(korvex_host::GuestLink& link, StartedGame& game);

}  // namespace korvex_cli::conform
