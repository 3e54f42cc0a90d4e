// Planning with the signed feed: the turned-off routers of the stored feed
// become problems of the plan.
#include "korvex/host/sessions/planning.hpp"

#include "korvex/content/publish/feed_store.hpp"

namespace korvex_host::sessions {

namespace kp = korvex_core::plan;
namespace cp = korvex_content::publish;

// Keeps two cases apart: none means there is no feed, while an empty list means a feed that blocks
// nothing. Planning passes that difference on, so don't fold one into the other.
std::optional<std::vector<kp::FeedBlock>> feed_blocks_of(const std::optional<cp::Feed>& feed) {
  if (!feed) return std::nullopt;
  std::vector<kp::FeedBlock> blocks;
  blocks.reserve(feed->block.size());
  for (const cp::Block& block : feed->block)
    blocks.push_back({block.router, block.package, block.versions, block.reason});
  return blocks;
}

// An empty folder path means there is no place to read a feed from, so it ends before read_feed is
// called with it.
std::optional<std::vector<kp::FeedBlock>> stored_feed_blocks(std::span<const std::string_view> keys) {
  std::filesystem::path folder = cp::feed_dir();
  if (folder.empty()) return std::nullopt;
  return feed_blocks_of(cp::read_feed(folder, keys));
}

std::optional<std::vector<kp::FeedBlock>> stored_feed_blocks() { return stored_feed_blocks(cp::FEED_KEYS); }

// The feed's blocks are noted on a finished plan, so plan_world has to run first. A null pointer
// tells the second step that there is no feed.
kp::WorldPlan plan_world_with_feed(const korvex_core::scenario::Scenario& scenario,
                                   const korvex_core::registry::RouterRegistry& registry,
                                   const std::optional<std::vector<kp::FeedBlock>>& feed_blocks) {
  kp::WorldPlan plan = kp::plan_world(scenario, registry);
  kp::note_turned_off_routers(plan, registry.routers, feed_blocks ? &*feed_blocks : nullptr);
  return plan;
}

// Reads the stored feed anew on each call, so a plan follows a feed that changed since the last
// one. A caller that already holds the blocks can pass them to the other overload.
kp::WorldPlan plan_world_with_feed(const korvex_core::scenario::Scenario& scenario,
                                   const korvex_core::registry::RouterRegistry& registry) {
  return plan_world_with_feed(scenario, registry, stored_feed_blocks());
}

}  // namespace korvex_host::sessions
