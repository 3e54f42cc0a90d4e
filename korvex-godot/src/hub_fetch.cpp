#include "hub_fetch.hpp"

#include "korvex/content/hub/fetch.hpp"
#include "korvex/win/http.hpp"

namespace korvex_godot {

namespace hub = korvex_content::hub;

std::optional<hub::HubIndex> load_hub_index(std::string_view location,
                                            std::span<const korvex_content::publish::OfficialSigner> signers) {
  const hub::HubSource source{std::string(location), hub::cache_dir(location)};
  auto fetched = hub::fetch_index(source, signers);
  if (!fetched) return std::nullopt;
  return std::move(fetched->index);
}

korvex::Result<std::string, std::string> fetch_feed_body(std::string_view address) {
  return korvex_win::http::get(address, hub::FETCH_TIME_LIMIT);
}

}  // namespace korvex_godot
