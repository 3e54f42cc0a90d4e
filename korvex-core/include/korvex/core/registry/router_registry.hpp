// The installed routers: every `router.toml` found under a routers folder, by
// router id, with every block by block id and the folder each router came from.
// Built when a caller needs it, then only read.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/core/manifest/records.hpp"
#include "korvex/result.hpp"

namespace korvex_core::registry {

struct RouterRegistry {
  std::map<std::string, manifest::RouterInfo> routers;
  std::map<std::string, manifest::BlockManifest> blocks;
  std::map<std::string, std::filesystem::path> folders;
};

// Every router found under `routers_folder` (at any depth, links followed), or
// the first error met.
korvex::Result<RouterRegistry, std::string> load_installed_routers(const std::filesystem::path& routers_folder);

// Adds a router and its blocks; refuses a router id that is already installed.
korvex::Result<void, std::string> add_installed_router(RouterRegistry& registry, manifest::RouterManifest manifest);

const manifest::RouterInfo* find_installed_router(const RouterRegistry& registry, std::string_view router_id);
// The router named by the part of a block id before its first ".".
const manifest::RouterInfo* find_router_of_block(const RouterRegistry& registry, std::string_view block_id);
std::optional<std::filesystem::path> router_folder_of(const RouterRegistry& registry, std::string_view router_id);

}  // namespace korvex_core::registry
