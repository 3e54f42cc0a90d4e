// The routers a command of the command-line tool sees: one registry built,
// for the length of the command, from an ordered list of routers folders.
//
//   auto registry = load_routers_folders({cwd / "routers", install_root / "routers"});
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "korvex/core/registry/router_registry.hpp"
#include "korvex/result.hpp"

namespace korvex_core::registry {

// Each listed folder that is an existing directory, in order, loaded as the
// host loads its routers folder (load_installed_routers); a router id that an
// earlier folder already gave is dropped with its blocks and folder entry,
// silently. A folder that isn't there is skipped; the first loading error
// ends the load and is given unchanged.
korvex::Result<RouterRegistry, std::string> load_routers_folders(std::span<const std::filesystem::path> folders);

// Puts a router under test into the registry with its blocks, and its folder
// only once that succeeded; a router id already there is refused with
// add_installed_router's text and leaves the registry as it was.
korvex::Result<void, std::string> register_router(RouterRegistry& registry, manifest::RouterManifest manifest,
                                                  const std::filesystem::path& folder);

// Takes a router out: its entries of `routers` and `folders`, and every block
// whose id before its first "." is the router id. An id that isn't there
// changes nothing.
void remove_router(RouterRegistry& registry, std::string_view router_id);

}  // namespace korvex_core::registry
