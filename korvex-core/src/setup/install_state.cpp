// Is a game set up: existence tests of expanded recipe texts. Nothing here
// writes.
#include "korvex/core/setup/install_state.hpp"

#include <system_error>

#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

namespace {

// Expands a recipe's texts into paths and asks the file system whether they exist, giving one of
// three answers: installed, something required missing, or nothing missing. `installed_when` is
// tested first and settles the matter alone; the requirements are looked at only when it fails.
// The folder functions at the end build the paths setup keeps its own files under.
constexpr std::string_view SETUP_FOLDER = "setup";

bool expands_to_existing(const Placeholders& placeholders, std::string_view text, const VarLookup& lookup) {
  auto path = expand_placeholders(placeholders, text, lookup);
  // A text that doesn't expand, such as one with an unset variable, counts as not there and its
  // reason is dropped. A failed existence test also gives false, since the overload taking `error`
  // doesn't throw.
  if (!path) return false;
  std::error_code error;
  return std::filesystem::exists(korvex_platform::files::path_from_utf8(*path), error);
}

}  // namespace

bool requirement_missing(const Require& requirement, const Placeholders& placeholders, const VarLookup& lookup) {
  return !expands_to_existing(placeholders, requirement.check, lookup);
}

InstallState check_installed(const Recipe& recipe, const Placeholders& placeholders, const VarLookup& lookup) {
  if (expands_to_existing(placeholders, recipe.installed_when, lookup)) return {InstallKind::installed, {}};
  InstallState state;
  for (const Require& requirement : recipe.require) {
    if (requirement_missing(requirement, placeholders, lookup)) {
      state.missing.push_back({requirement.name, requirement.guide, requirement.url});
    }
  }
  state.kind = state.missing.empty() ? InstallKind::nothing_missing : InstallKind::missing;
  return state;
}

korvex::Result<std::filesystem::path, std::string> setup_dir() {
  auto data = korvex_platform::files::user_data_folder();
  if (!data) return korvex::Err{std::string(NO_SETUP_FOLDER)};
  return *data / SETUP_FOLDER;
}

korvex::Result<std::filesystem::path, std::string> router_setup_folder(const std::filesystem::path& setup_root,
                                                                       std::string_view router_id) {
  return korvex_platform::files::join_name(setup_root, router_id);
}

}  // namespace korvex_core::setup
