// The block catalogue: the registry's blocks with their routers' games as
// detection finds them, their content lists read in place through the content
// cache with the router's placeholders, and their settings.
#include "korvex/host/sessions/catalogue.hpp"

#include <algorithm>
#include <limits>

#include "korvex/base/text.hpp"
#include "korvex/content/in_place/block_lists.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_host::sessions {

namespace ks = korvex_core::setup;
namespace km = korvex_core::manifest;
namespace kbs = korvex_core::block_settings;
namespace kr = korvex_core::registry;
namespace ci = korvex_content::in_place;

namespace {

// Builds the catalogue anew on each call: list_blocks() loads the registry, detects the games and
// turns each block that has a router into one entry. block_content() reads the block's lists, and
// setting_of() then draws on them for settings whose choices come from content, so the lists must
// be ready first. Problems stay local: a list that can't be read carries its error text within the
// entry.
SettingDefault default_of(const kbs::SettingValue& value) {
  if (const auto* toggle = std::get_if<kbs::SettingValue::Toggle>(&value.value)) return toggle->value;
  if (const auto* number = std::get_if<kbs::SettingValue::Number>(&value.value)) return number->value;
  return std::get<kbs::SettingValue::Text>(value.value).value;
}

// `choices` and `choice_names` run in parallel, so the same index must mean the same choice in
// both. The manifest's own choices come first and serve as their own names; the ids and names of
// the matching content lists follow.
CatalogueSetting setting_of(const kbs::Setting& setting, const std::optional<std::vector<ContentList>>& content) {
  CatalogueSetting made;
  made.choices = setting.choices;
  made.choice_names = setting.choices;
  if (setting.choices_from && content) {
    for (const ContentList& list : *content) {
      if (list.what != *setting.choices_from) continue;
      for (const ListItem& item : list.items) {
        made.choices.push_back(item.id);
        made.choice_names.push_back(item.name);
      }
    }
  }
  made.id = setting.id;
  made.name = setting.name;
  made.description = setting.description.value_or("");
  made.kind = kbs::setting_kind_word(setting.kind);
  // Must come after the choices are filled. With no default in the manifest the first choice is
  // taken: for choices `a` and `b` it is `a`, and with no choices it is an empty string.
  made.default_value = setting.default_value ? default_of(*setting.default_value)
                                             : SettingDefault(made.choices.empty() ? std::string() : made.choices[0]);
  // A missing bound becomes the widest a double can hold. lowest() is needed here, since min() is
  // the smallest positive double and would shut out zero and negative values.
  made.min = setting.min.value_or(std::numeric_limits<double>::lowest());
  made.max = setting.max.value_or(std::numeric_limits<double>::max());
  return made;
}

// The block's lists, in manifest order, read in place through the content
// cache with the router's placeholders (the game's folder as detection found it).
std::vector<ContentList> block_content(const kr::RouterRegistry& registry, const GameLocations& where,
                                       const km::RouterInfo& router, const km::BlockManifest& block,
                                       const ks::MyGame* game, const std::optional<std::filesystem::path>& cache) {
  // Stays empty when the game wasn't detected or has no known folder; the lists are read all the
  // same.
  std::string location = game && game->location ? korvex_platform::files::path_text(*game->location) : std::string();
  auto holders = korvex_core::setup::Placeholders::make(where.program, registry, router.id, location);
  std::vector<ContentList> lists;
  for (const ci::BlockList& list : ci::read_block_lists(cache, block, holders)) {
    ContentList made{list.what, {}, 0, {}};
    // A failed list keeps its place with its error text and no items, so one bad list doesn't hide
    // the others.
    if (list.result) {
      for (const ci::Item& item : list.result->items) {
        std::string icon =
            item.icon ? korvex_base::text::with_slashes(korvex_platform::files::path_text(*item.icon)) : std::string();
        made.items.push_back({item.id, item.name, std::move(icon)});
      }
      made.cut = list.result->cut;
    } else {
      made.problem = list.result.error();
    }
    lists.push_back(std::move(made));
  }
  return lists;
}

}  // namespace

std::vector<CatalogueBlock> list_blocks(std::string_view routers_dir, std::string_view tools_dir) {
  auto loaded = kr::load_installed_routers(korvex_platform::files::path_from_utf8(routers_dir));
  // If the routers can't be loaded the registry is empty, and so is the catalogue; the caller gets
  // no error.
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  GameLocations where = game_locations(routers_dir, tools_dir);
  auto detected = detect_games(registry, where);
  const auto cache = ci::cache_dir();
  std::vector<CatalogueBlock> catalogue;
  for (const auto& [block_id, block] : registry.blocks) {
    const km::RouterInfo* router = kr::find_router_of_block(registry, block_id);
    if (!router) continue;
    // May be null, when detection found no game for this router; the status and the content below
    // both allow for that.
    const ks::MyGame* game = game_of_router(detected, router->id);
    CatalogueBlock made;
    made.id = block.id;
    made.name = block.name;
    made.kind = block.kind;
    made.description = block.description;
    made.router = router->id;
    made.router_name = router->name;
    made.needs = block.needs;
    made.gives = block.gives;
    made.actions = block.actions;
    made.ram_gb = block.cost.ram_gb;
    // A builtin router is Ready whatever detection found. Any other takes the detected game's
    // status, or NotInstalled when there is none.
    made.status = router->link.protocol == km::Protocol::builtin
                      ? ks::status_word(ks::GameStatusKind::Ready)
                      : ks::status_word(game ? game->status.kind : ks::GameStatusKind::NotInstalled);
    // Only entity rules that allow spawning are listed, in the manifest's order.
    if (block.bind)
      for (const auto& rule : block.bind->entity)
        if (rule.spawn) made.spawn.push_back(rule.kind);
    // Left unset for a block without content, which setting_of() takes to mean that there are no
    // lists to draw choices from. It has to be filled before the settings are made.
    if (!block.content.empty()) made.content = block_content(registry, where, *router, block, game, cache);
    for (const kbs::Setting& setting : block.setting) made.settings.push_back(setting_of(setting, made.content));
    catalogue.push_back(std::move(made));
  }
  return catalogue;
}

}  // namespace korvex_host::sessions
