// The newest entry per id and community routers.
#include "korvex/content/hub/listing.hpp"

#include "korvex/content/version.hpp"

#include "korvex/records/text/unicode.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace korvex_content::hub {

// Each id keeps the place where it was first listed, and a newer version replaces the entry there:
// a 1.0, b 1.0, a 1.2 gives a 1.2, b 1.0. The pointers are into `index`, which must outlive them.
std::vector<const HubPackage*> newest_per_id(const HubIndex& index) {
  std::vector<const HubPackage*> slots;
  std::unordered_map<std::string_view, std::size_t> slot_of;
  slot_of.reserve(index.package.size());
  for (const HubPackage& entry : index.package) {
    auto [at, added] = slot_of.try_emplace(entry.id, slots.size());
    if (added) {
      slots.push_back(&entry);
    } else if (version_is_newer(entry.version, slots[at->second]->version)) {
      slots[at->second] = &entry;
    }
  }
  return slots;
}

std::vector<const HubPackage*> community_routers(const HubIndex& index, std::optional<std::uint32_t> steam_app,
                                                 std::string_view exe_name, std::string_view router_id) {
  // Only this name is lowered; the index's `games` are compared as they stand, so a name there
  // with capitals doesn't match.
  const std::string exe = korvex_records::text::to_lower(exe_name);
  std::vector<const HubPackage*> kept;
  for (const HubPackage* entry : newest_per_id(index)) {
    if (entry->routers.empty()) continue;
    const bool for_app = steam_app && std::find(entry->steam_apps.begin(), entry->steam_apps.end(), *steam_app) !=
                                          entry->steam_apps.end();
    const bool for_exe = !exe.empty() && std::find(entry->games.begin(), entry->games.end(), exe) != entry->games.end();
    if (!for_app && !for_exe) continue;
    // An entry is left out only when `router_id` is its sole router; one that lists others beside
    // it stays.
    if (entry->routers.size() == 1 && entry->routers.front() == router_id) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace korvex_content::hub
