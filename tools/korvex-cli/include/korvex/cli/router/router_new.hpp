// `router new`: a new router's folder with its first router.toml, router.lua
// (Unreal and Unity kits), MODLOG.md and notes.md. The plan says what goes
// into them; router_file_texts makes the four texts from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/result.hpp"

namespace korvex_cli {

enum class RouterKit : std::uint8_t { Unreal, Unity, Sdk };

// "unreal", "unity", "sdk" (and "protocol", the same as "sdk"), exactly;
// else "unknown kit `{}` (known: unreal, unity, sdk)".
korvex::Result<RouterKit, std::string> parse_kit_word(std::string_view word);

struct NewRouterPlan {
  std::string id;
  std::string name;
  std::optional<std::string> game_exe;
  std::optional<std::string> detect_path;  // in recipe form
  std::optional<std::string> launch_exe;   // "{project}/Binaries/Win64/{exe}" for Unreal games
  std::optional<std::string> project;      // the Unreal project folder's name
  std::optional<std::uint32_t> steam_app;
  RouterKit kit = RouterKit::Unreal;
};

// Where UE4SS's releases are downloaded.
inline constexpr std::string_view UE4SS_RELEASES_PAGE = "https://github.com/UE4SS-RE/RE-UE4SS/releases";

// A path as router new writes it into router.toml: "{korvex}/" and the rest
// when it lies inside the install root, else the whole path; "\" becomes "/".
std::string recipe_form(const std::filesystem::path& path, const std::filesystem::path& install_root);

// The launch section; «extra» is the Sdk kit's args line.
std::string launch_section_text(const NewRouterPlan& plan, std::string_view extra);

// (file name, text): router.toml, router.lua (Unreal and Unity), MODLOG.md, notes.md.
std::vector<std::pair<std::string, std::string>> router_file_texts(const NewRouterPlan& plan);

// The installed router that already serves the plan's game: one with the
// plan's id, else (in id order) one for its Steam app (launch, else detect)
// or its game_exe (ASCII case ignored). Gives (router id, reason).
struct ExistingRouter {
  std::string id;
  std::string reason;
};
std::optional<ExistingRouter> find_router_for_game(const korvex_core::registry::RouterRegistry& registry,
                                                   const NewRouterPlan& plan);

// The sub-command: the words after `router new`.
CommandResult run_router_new(Words args, std::ostream& out);

}  // namespace korvex_cli
