// The engine's hub fetches: a hub's index through its cache (none when
// neither the hub nor the cache has one) and a feed's body over the web, capped.
#include "hub_fetch.hpp"

#include "korvex/content/hub/fetch.hpp"

namespace korvex_godot {

namespace hub = korvex_content::hub;

std::optional<hub::HubIndex> load_hub_index(std::string_view location,
                                            std::span<const korvex_content::publish::OfficialSigner> signers,
                                            const hub::GetFunction& get) {
  const hub::HubSource source{std::string(location), hub::cache_dir(location)};
  auto fetched = hub::fetch_index(source, signers, get);
  if (!fetched) return std::nullopt;
  return std::move(fetched->index);
}

korvex::Result<std::string, std::string> fetch_feed_body(std::string_view address, std::uint64_t cap) {
  return hub::web_get(hub::FETCH_TIME_LIMIT)(address, cap);
}

}  // namespace korvex_godot
