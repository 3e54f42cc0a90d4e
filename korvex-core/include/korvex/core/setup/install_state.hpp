// Whether a router's game is set up, and what the player still has to
// install by hand first; and where setup keeps its journals.
//
//   auto state = check_installed(recipe, placeholders, process_variable);
//   if (state.kind == InstallKind::missing) show(state.missing);   // name, guide, url
//
// `installed_when` and each requirement's `check` are only tested for
// existence (a file or a folder); a text that can't be expanded counts as not
// there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvex/core/setup/env_vars.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/core/manifest/recipe.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

struct MissingRequirement {
  std::string name;
  std::string guide;
  std::optional<std::string> url;
  bool operator==(const MissingRequirement&) const = default;
};

enum class InstallKind {
  installed,        // the installed_when path exists
  missing,          // not set up, and at least one requirement is missing
  nothing_missing,  // not set up, and every requirement is there
};

struct InstallState {
  InstallKind kind = InstallKind::nothing_missing;
  std::vector<MissingRequirement> missing;  // in recipe order, for `missing`
  bool operator==(const InstallState&) const = default;
};

bool requirement_missing(const Require& requirement, const Placeholders& placeholders, const VarLookup& lookup);

InstallState check_installed(const Recipe& recipe, const Placeholders& placeholders, const VarLookup& lookup);

// The setup root: the folder "setup" of the user data folder, never a folder
// relative to the working folder. Error: NO_SETUP_FOLDER.
korvex::Result<std::filesystem::path, std::string> setup_dir();
inline constexpr std::string_view NO_SETUP_FOLDER = "this PC has no user data folder to keep setup journals in";

// A router's own setup folder under the setup root; router ids become part of
// the path only through the platform's checked join.
korvex::Result<std::filesystem::path, std::string> router_setup_folder(const std::filesystem::path& setup_root,
                                                                       std::string_view router_id);

}  // namespace korvex_core::setup
