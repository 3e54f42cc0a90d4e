// What a scenario will ask of the PC's memory, known before it starts: the RAM
// its games' blocks estimate plus the host's own share, and the warning shown
// when that is close to or above the free memory. The sessions node reports
// both while listing scenarios and planning a draft.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"

namespace korvex_host::sessions {

// The host's own share of a scenario's RAM, in GB.
inline constexpr double HOST_RAM_GB = 1.0;

// A scenario's RAM need in GB; its users add the two.
struct RamNeed {
  double games_gb = 0;
  double host_gb = HOST_RAM_GB;
  bool operator==(const RamNeed&) const = default;
};

// The `cost.ram_gb` of every block of the plan whose block id the registry
// knows, leaving out the blocks of `skip_routers` (games already running,
// whose memory is no longer free).
RamNeed scenario_ram_gb(const korvex_core::plan::WorldPlan& plan, const korvex_core::registry::RouterRegistry& registry,
                        const std::vector<std::string>& skip_routers);

// The sentence for a need above the free RAM, or above 0.85 of it; none when
// it fits comfortably.
std::optional<std::string> ram_warning(const RamNeed& need, double free_gb);

}  // namespace korvex_host::sessions
