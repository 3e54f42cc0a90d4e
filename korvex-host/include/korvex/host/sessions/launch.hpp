// A router's launch recipe made ready to start: a store address when the
// recipe names a Steam app, else its program and arguments with every
// placeholder expanded, or why that can't be done. The sessions node hands
// the result to the shell; the command-line tool's router check resolves
// launches the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/core/manifest/records.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_host::sessions {

struct LaunchUrl {
  std::string url;
  bool operator==(const LaunchUrl&) const = default;
};

struct LaunchProgram {
  std::string exe;
  std::vector<std::string> args;
  bool operator==(const LaunchProgram&) const = default;
};

struct LaunchError {
  std::string error;
  bool operator==(const LaunchError&) const = default;
};

using ResolvedLaunch = std::variant<LaunchUrl, LaunchProgram, LaunchError>;

inline constexpr std::string_view NO_EXE = "the launch recipe has no exe";

// "steam://rungameid/{}" for a Steam app (exe and args unused); else the
// expanded exe and args; else NO_EXE or the expander's first failure.
ResolvedLaunch resolve_launch(const korvex_core::manifest::Launch& launch,
                              const korvex_core::setup::Placeholders& placeholders);

// Whether a recipe text uses the game's folder ("{game}", exactly).
bool uses_game_placeholder(std::string_view text);
// Whether the recipe's exe or any of its arguments does.
bool launch_uses_game(const korvex_core::manifest::Launch& launch);

// How a launch starts, for the player: "through Steam" for a "steam://"
// address (empty for any other), "with {}" and the program's file name (the
// whole exe when it has none; both "\" and "/" end a folder).
std::string launch_how(const LaunchUrl& url);
std::string launch_how(const LaunchProgram& program);

}  // namespace korvex_host::sessions
