// Loading a list of routers folders into one registry: the earlier folder wins
// for an id two folders hold; a folder's own loading errors end the load. A
// router under test is put in, or taken out, with its blocks and folder.
#include "korvex/core/registry/load_routers_folders.hpp"

#include <map>
#include <system_error>

namespace korvex_core::registry {

namespace {

// Whether a block id names a block of `router_id` (the part before its first ".").
bool belongs_to(const std::string& block_id, const std::string& router_id) {
  std::size_t point = block_id.find('.');
  return point != std::string::npos && block_id.compare(0, point, router_id) == 0 && point == router_id.size();
}

}  // namespace

korvex::Result<RouterRegistry, std::string> load_routers_folders(std::span<const std::filesystem::path> folders) {
  RouterRegistry result;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    auto loaded = load_installed_routers(folder);
    if (!loaded) return korvex::Err<std::string>{std::move(loaded).error()};
    for (auto& [id, info] : loaded->routers) {
      if (result.routers.contains(id)) continue;
      for (auto& [block_id, block] : loaded->blocks) {
        if (belongs_to(block_id, id)) result.blocks.emplace(block_id, std::move(block));
      }
      auto folder_entry = loaded->folders.find(id);
      if (folder_entry != loaded->folders.end()) result.folders.emplace(id, std::move(folder_entry->second));
      result.routers.emplace(id, std::move(info));
    }
  }
  return result;
}

korvex::Result<void, std::string> register_router(RouterRegistry& registry, manifest::RouterManifest manifest,
                                                  const std::filesystem::path& folder) {
  std::string id = manifest.router.id;
  auto added = add_installed_router(registry, std::move(manifest));
  if (!added) return added;
  registry.folders.insert_or_assign(std::move(id), folder);
  return korvex::ok();
}

void remove_router(RouterRegistry& registry, std::string_view router_id) {
  const std::string id(router_id);
  registry.routers.erase(id);
  registry.folders.erase(id);
  std::erase_if(registry.blocks, [&](const auto& block) { return belongs_to(block.first, id); });
}

}  // namespace korvex_core::registry
