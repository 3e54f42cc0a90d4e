// The block catalogue of the scenario builder (list_blocks): every block of
// every installed router with its ports, cost, its game's readiness, what it
// can spawn, its content lists and its settings ready to be drawn.
#include <algorithm>
#include <limits>

#include "korvex/content/in_place/block_lists.hpp"
#include "korvex/core/games/my_games.hpp"
#include "korvex/win/files.hpp"
#include "korvex/host/sessions/games.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace kg = korvex_core::games;
namespace km = korvex_core::manifest;
namespace kbs = korvex_core::block_settings;
namespace kr = korvex_core::registry;
namespace hs = korvex_host::sessions;
namespace ci = korvex_content::in_place;
using godot::Variant;

namespace {

Variant default_of(const kbs::SettingValue& value) {
  if (const auto* toggle = std::get_if<kbs::SettingValue::Toggle>(&value.value)) return toggle->value;
  if (const auto* number = std::get_if<kbs::SettingValue::Number>(&value.value)) return number->value;
  return gstr(std::get<kbs::SettingValue::Text>(value.value).value);
}

Dictionary setting_dictionary(const kbs::Setting& setting, const Variant& content) {
  std::vector<std::string> ids = setting.choices, names = setting.choices;
  if (setting.choices_from && is_type(content, Variant::ARRAY)) {
    godot::Array lists = content;
    for (int64_t i = 0; i < lists.size(); ++i) {
      if (!is_type(lists[i], Variant::DICTIONARY)) continue;
      Dictionary list = lists[i];
      if (text_at(list, "what") != *setting.choices_from) continue;
      godot::Array items = list.get("items", godot::Array());
      for (int64_t j = 0; j < items.size(); ++j) {
        if (!is_type(items[j], Variant::DICTIONARY)) continue;
        Dictionary item = items[j];
        ids.push_back(text_at(item, "id"));
        names.push_back(text_at(item, "name"));
      }
    }
  }
  Dictionary d;
  d["id"] = gstr(setting.id);
  d["name"] = gstr(setting.name);
  d["description"] = gstr(setting.description.value_or(""));
  d["kind"] = gstr(kbs::setting_kind_word(setting.kind));
  d["choices"] = packed(ids);
  d["choice_names"] = packed(names);
  d["default"] = setting.default_value ? default_of(*setting.default_value) : Variant(gstr(ids.empty() ? "" : ids[0]));
  d["min"] = setting.min.value_or(std::numeric_limits<double>::lowest());
  d["max"] = setting.max.value_or(std::numeric_limits<double>::max());
  return d;
}

// The content Dictionaries of a block's lists, in manifest order, read in
// place through the content cache with the router's placeholders (the game's
// folder as detection found it).
godot::Array block_content(const kr::RouterRegistry& registry, const hs::GameLocations& where,
                           const km::RouterInfo& router, const km::BlockManifest& block, const kg::MyGame* game,
                           const std::optional<std::filesystem::path>& cache) {
  std::string location = game && game->location ? korvex_win::files::path_text(*game->location) : std::string();
  auto holders = korvex_core::setup::Placeholders::make(where.program, registry, router.id, location);
  godot::Array lists;
  for (const ci::BlockList& list : ci::read_block_lists(cache, block, holders)) {
    Dictionary d;
    d["what"] = gstr(list.what);
    godot::Array items;
    if (list.result) {
      for (const ci::Item& item : list.result->items) {
        Dictionary i;
        i["id"] = gstr(item.id);
        i["name"] = gstr(item.name);
        std::string icon = item.icon ? korvex_win::files::path_text(*item.icon) : std::string();
        std::replace(icon.begin(), icon.end(), '\\', '/');
        i["icon"] = gstr(icon);
        items.push_back(i);
      }
      d["cut"] = int64_t(list.result->cut);
      d["problem"] = "";
    } else {
      d["cut"] = int64_t(0);
      d["problem"] = gstr(list.result.error());
    }
    d["items"] = items;
    lists.push_back(d);
  }
  return lists;
}

}  // namespace

Array list_blocks(const String& routers_dir, const String& tools_dir) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  hs::GameLocations where = hs::game_locations(routers_dir.utf8(), tools_dir.utf8());
  auto detected = hs::detect_games(registry, where);
  const auto cache = ci::cache_dir();
  Array catalogue;
  for (const auto& [block_id, block] : registry.blocks) {
    const km::RouterInfo* router = kr::find_router_of_block(registry, block_id);
    if (!router) continue;
    const kg::MyGame* game = hs::game_of_router(detected, router->id);
    std::string_view status = router->link.protocol == km::Protocol::builtin
                                  ? kg::status_word(kg::GameStatusKind::Ready)
                                  : kg::status_word(game ? game->status.kind : kg::GameStatusKind::NotInstalled);
    std::vector<std::string> spawn;
    if (block.bind)
      for (const auto& rule : block.bind->entity)
        if (rule.spawn) spawn.push_back(rule.kind);
    Dictionary d;
    d["id"] = gstr(block.id);
    d["name"] = gstr(block.name);
    d["kind"] = gstr(block.kind);
    d["description"] = gstr(block.description);
    d["router"] = gstr(router->id);
    d["router_name"] = gstr(router->name);
    d["needs"] = packed(block.needs);
    d["gives"] = packed(block.gives);
    d["actions"] = packed(block.actions);
    d["ram_gb"] = block.cost.ram_gb;
    d["status"] = gstr(status);
    d["spawn"] = packed(spawn);
    Variant content;
    if (!block.content.empty()) {
      content = block_content(registry, where, *router, block, game, cache);
      d["content"] = content;
    }
    Array settings;
    for (const kbs::Setting& setting : block.setting) settings.push_back(setting_dictionary(setting, content));
    d["settings"] = settings;
    catalogue.push_back(d);
  }
  return catalogue;
}

}  // namespace korvex_godot::sessions
