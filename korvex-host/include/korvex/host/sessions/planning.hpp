// Planning a scenario as the sessions node and the tools do: the world plan
// against the installed routers, then the routers that the signed feed turned
// off added to its problems.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "korvex/content/publish/feed.hpp"

#include "korvex/core/plan/feed_block.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario.hpp"

namespace korvex_host::sessions {

// The turned-off entries of a feed; none without a feed.
std::optional<std::vector<korvex_core::plan::FeedBlock>> feed_blocks_of(
    const std::optional<korvex_content::publish::Feed>& feed);

// The turned-off entries of the signed feed stored in the user data folder;
// none when no feed is stored or it doesn't verify (by the maker's keys, or by
// `keys`).
std::optional<std::vector<korvex_core::plan::FeedBlock>> stored_feed_blocks();
std::optional<std::vector<korvex_core::plan::FeedBlock>> stored_feed_blocks(std::span<const std::string_view> keys);

// plan_world, then one problem per game whose router `feed_blocks` turns off.
korvex_core::plan::WorldPlan plan_world_with_feed(
    const korvex_core::scenario::Scenario& scenario, const korvex_core::registry::RouterRegistry& registry,
    const std::optional<std::vector<korvex_core::plan::FeedBlock>>& feed_blocks);

// The same with the stored feed, read afresh.
korvex_core::plan::WorldPlan plan_world_with_feed(const korvex_core::scenario::Scenario& scenario,
                                                  const korvex_core::registry::RouterRegistry& registry);

}  // namespace korvex_host::sessions
