// Launch recipes resolved into what the shell is handed, and how each starts.
#include "korvex/host/sessions/launch.hpp"

#include <fmt/format.h>

#include "korvex/core/session/launch_args.hpp"
#include "korvex/core/setup/env_vars.hpp"

namespace korvex_host::sessions {

namespace {
constexpr std::string_view STEAM_RUN = "steam://rungameid/{}";
constexpr std::string_view THROUGH_STEAM = "through Steam";
constexpr std::string_view WITH_PROGRAM = "with {}";
// Searched for as plain text and never used as a format string, so the braces stand for
// themselves.
constexpr std::string_view GAME_PLACEHOLDER = "{game}";
}  // namespace

// The order decides: a Steam app id wins over an exe, even when both are given, and then neither
// exe nor arguments are expanded. Without either the launch is an error. One exe or argument that
// can't be expanded fails the whole launch, so no half-filled command line gets out.
ResolvedLaunch resolve_launch(const korvex_core::manifest::Launch& launch,
                              const korvex_core::setup::Placeholders& placeholders) {
  if (launch.steam_app) return LaunchUrl{fmt::format(STEAM_RUN, *launch.steam_app)};
  if (!launch.exe) return LaunchError{std::string(NO_EXE)};
  auto exe = korvex_core::setup::expand_placeholders(placeholders, *launch.exe, korvex_core::setup::process_variable);
  if (!exe) return LaunchError{std::move(exe).error()};
  auto args = korvex_core::session::expand_launch_args(launch.args, placeholders);
  if (!args) return LaunchError{std::move(args).error()};
  return LaunchProgram{std::move(*exe), std::move(*args)};
}

bool uses_game_placeholder(std::string_view text) { return text.find(GAME_PLACEHOLDER) != std::string_view::npos; }

// Lets plan_view tell whether a launch needs the game's folder at all before it scans the Steam
// libraries for it. The Steam app id isn't looked at.
bool launch_uses_game(const korvex_core::manifest::Launch& launch) {
  if (launch.exe && uses_game_placeholder(*launch.exe)) return true;
  for (const std::string& arg : launch.args)
    if (uses_game_placeholder(arg)) return true;
  return false;
}

// A URL with any other scheme gives an empty text, so the caller has nothing to show for it.
std::string launch_how(const LaunchUrl& url) {
  return url.url.starts_with("steam://") ? std::string(THROUGH_STEAM) : std::string();
}

std::string launch_how(const LaunchProgram& program) {
  const std::string& exe = program.exe;
  // Either slash ends a folder name, and the last one of both counts: "C:\Games/bin\play.exe"
  // gives "with play.exe".
  size_t cut = exe.find_last_of("\\/");
  std::string name = cut == std::string::npos ? exe : exe.substr(cut + 1);
  // A path that ends in a slash leaves no name after the cut, so the whole path is shown instead.
  if (name.empty()) name = exe;
  return fmt::format(WITH_PROGRAM, name);
}

}  // namespace korvex_host::sessions
