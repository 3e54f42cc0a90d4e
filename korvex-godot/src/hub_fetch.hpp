// The content node's two ways to the network: one hub's index, and the GET
// that its feed refresh hands to the hub code. Both run on whichever thread the
// content node's work runs on and keep no state.
#pragma once

#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex_godot {

// The hub's index, fetched and checked with its kept copy in the hub's cache
// folder; nothing when that fails. The failure is not printed: one hub that
// can't be reached only leaves that hub out of the caller's list.
std::optional<korvex_content::hub::HubIndex> load_hub_index(
    std::string_view location,
    std::span<const korvex_content::publish::OfficialSigner> signers = korvex_content::publish::OFFICIAL_SIGNERS,
    const korvex_content::hub::GetFunction& get = korvex_content::hub::web_get());

// The body at `address`, or the failure text, as the hub code's own GET gives
// them (hub::web_get: the fetch time limit, at most `cap` bytes, a signature
// refused past hub::SIGNATURE_CAP), in the shape of hub::GetFunction.
korvex::Result<std::string, std::string> fetch_feed_body(std::string_view address, std::uint64_t cap);

}  // namespace korvex_godot
