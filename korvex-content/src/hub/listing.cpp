// Versions, the newest entry per id and community routers.
#include "korvex/content/hub/listing.hpp"

#include "korvex/records/text/unicode.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace korvex_content::hub {

namespace {

struct VersionPart {
  std::uint64_t number = 0;
  std::string_view text;
};

// The next part of `rest` (which it shortens), or none at the end.
std::optional<VersionPart> next_part(std::string_view& rest, bool& more) {
  if (!more) return std::nullopt;
  const std::size_t end = rest.find_first_of(".-+");
  std::string_view part = rest.substr(0, end);
  more = end != std::string_view::npos;
  rest = more ? rest.substr(end + 1) : std::string_view();
  VersionPart out;
  std::size_t digits = 0;
  bool overflow = false;
  constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') {
    const auto digit = static_cast<std::uint64_t>(part[digits] - '0');
    if (out.number > (MOST - digit) / 10) overflow = true;
    if (!overflow) out.number = out.number * 10 + digit;
    ++digits;
  }
  if (overflow) out.number = 0;
  out.text = part.substr(digits);
  return out;
}

}  // namespace

bool version_is_newer(std::string_view a, std::string_view b) {
  bool a_more = true;
  bool b_more = true;
  for (;;) {
    auto pa = next_part(a, a_more);
    auto pb = next_part(b, b_more);
    if (!pa || !pb) return pa.has_value() && !pb.has_value();
    if (pa->number != pb->number) return pa->number > pb->number;
    if (pa->text != pb->text) return pa->text > pb->text;
  }
}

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
  const std::string exe = korvex_records::text::to_lower(exe_name);
  std::vector<const HubPackage*> kept;
  for (const HubPackage* entry : newest_per_id(index)) {
    if (entry->routers.empty()) continue;
    const bool for_app = steam_app && std::find(entry->steam_apps.begin(), entry->steam_apps.end(), *steam_app) !=
                                          entry->steam_apps.end();
    const bool for_exe = !exe.empty() && std::find(entry->games.begin(), entry->games.end(), exe) != entry->games.end();
    if (!for_app && !for_exe) continue;
    if (entry->routers.size() == 1 && entry->routers.front() == router_id) continue;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace korvex_content::hub
