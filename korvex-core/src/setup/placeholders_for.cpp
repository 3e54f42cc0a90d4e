// A router's placeholders from its id: find it, detect its game's folder,
// build the placeholders from that folder.
#include "korvex/core/setup/placeholders_for.hpp"

#include "korvex/core/games/detect.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

Placeholders placeholders_for(const ProgramFolders& program, const registry::RouterRegistry& registry,
                              std::string_view router_id, const std::vector<games::SteamGame>& steam) {
  std::string location;
  if (const manifest::RouterInfo* router = registry::find_installed_router(registry, router_id)) {
    const auto expand = [&program](std::string_view text) { return expand_program_folders(program, text); };
    if (auto folder = games::game_folder(*router, steam, expand))
      location = korvex_platform::files::utf8_from_path(*folder);
  }
  return Placeholders::make(program, registry, router_id, location);
}

}  // namespace korvex_core::setup
