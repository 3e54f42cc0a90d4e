// The router registry: installed routers and their blocks by id, added one
// manifest at a time (a second router of one id is refused), and the lookups
// of a router, a block's router and a router's folder.
#include "korvex/core/registry/router_registry.hpp"

#include <fmt/format.h>

namespace korvex_core::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ROUTER_ID_TAKEN = "two installed routers have the id `{}`";

}  // namespace

korvex::Result<void, std::string> add_installed_router(RouterRegistry& registry, manifest::RouterManifest manifest) {
  const std::string& id = manifest.router.id;
  if (registry.routers.count(id)) return korvex::Err{fmt::format(ROUTER_ID_TAKEN, id)};
  for (auto& block : manifest.block) {
    std::string block_id = block.id;
    registry.blocks.insert_or_assign(std::move(block_id), std::move(block));
  }
  std::string router_id = id;
  registry.routers.emplace(std::move(router_id), std::move(manifest.router));
  return korvex::ok();
}

const manifest::RouterInfo* find_installed_router(const RouterRegistry& registry, std::string_view router_id) {
  auto found = registry.routers.find(std::string(router_id));
  return found == registry.routers.end() ? nullptr : &found->second;
}

const manifest::RouterInfo* find_router_of_block(const RouterRegistry& registry, std::string_view block_id) {
  std::size_t dot = block_id.find('.');
  if (dot == std::string_view::npos) return nullptr;
  return find_installed_router(registry, block_id.substr(0, dot));
}

std::optional<fs::path> router_folder_of(const RouterRegistry& registry, std::string_view router_id) {
  auto found = registry.folders.find(std::string(router_id));
  if (found == registry.folders.end()) return std::nullopt;
  return found->second;
}

}  // namespace korvex_core::registry
