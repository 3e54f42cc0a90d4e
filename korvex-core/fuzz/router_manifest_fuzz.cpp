// router.toml comes from hubs and other people: reading, checking and planning
// with any text must end in a manifest or an error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvex/core/manifest/load.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = korvex_core::manifest::parse_router_manifest(text);
  if (!manifest) return 0;
  korvex_core::registry::RouterRegistry registry;
  korvex_core::scenario::Scenario scenario;
  for (const auto& block : manifest->block) scenario.block.push_back({.use = block.id});
  if (!korvex_core::registry::add_installed_router(registry, std::move(*manifest))) return 0;
  auto plan = korvex_core::plan::plan_world(scenario, registry);
  (void)plan;
  return 0;
}
