// A scenario's RAM need and its warning. The figures in the warning carry
// exactly one digit after the decimal point.
#include "korvex/host/sessions/ram_need.hpp"

#include <algorithm>
#include <string_view>

#include "korvex/records/text_format.hpp"

namespace korvex_host::sessions {

namespace {

constexpr std::string_view ABOVE_FREE =
    "needs about {:.1f} GB of RAM, but only {:.1f} GB is free: close other programs, or Korvex will put games to sleep";
constexpr std::string_view TIGHT = "needs about {:.1f} GB of the {:.1f} GB of RAM that's free: it will be tight";
// Above this share of the free RAM a scenario's need is tight.
constexpr double TIGHT_SHARE = 0.85;

}  // namespace

RamNeed scenario_ram_gb(const korvex_core::plan::WorldPlan& plan, const korvex_core::registry::RouterRegistry& registry,
                        const std::vector<std::string>& skip_routers) {
  RamNeed need;
  for (const auto& block : plan.blocks) {
    if (std::find(skip_routers.begin(), skip_routers.end(), block.router) != skip_routers.end()) continue;
    auto manifest = registry.blocks.find(block.block);
    if (manifest != registry.blocks.end()) need.games_gb += manifest->second.cost.ram_gb;
  }
  return need;
}

std::optional<std::string> ram_warning(const RamNeed& need, double free_gb) {
  double total = need.games_gb + need.host_gb;
  if (total > free_gb) return korvex_records::format(ABOVE_FREE, total, free_gb);
  if (total > TIGHT_SHARE * free_gb) return korvex_records::format(TIGHT, total, free_gb);
  return std::nullopt;
}

}  // namespace korvex_host::sessions
