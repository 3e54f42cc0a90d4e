// Loading a router's `router.toml`: read, then validate. A manifest is handed
// out only when it reads and has no problem; otherwise one error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/core/manifest/records.hpp"
#include "korvex/result.hpp"

namespace korvex_core::manifest {

// Reads and validates a manifest's text: the rendered reading error, or the
// problems joined with line feeds.
korvex::Result<RouterManifest, std::string> parse_router_manifest(std::string_view text);

// Reads the file whole as UTF-8 and parses it. Errors start with the path:
// "{path}: {error}" when the file can't be read, "{path}:\n{error}" when its
// content is refused.
korvex::Result<RouterManifest, std::string> load_router_manifest(const std::filesystem::path& path);

}  // namespace korvex_core::manifest
