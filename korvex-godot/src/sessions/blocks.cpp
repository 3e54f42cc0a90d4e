// The block catalogue of the scenario builder (list_blocks): korvex-host's
// catalogue as engine values.
#include "korvex/base/overloaded.hpp"
#include "korvex/host/sessions/catalogue.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace hs = korvex_host::sessions;
using godot::Variant;
using namespace godot::literals;

namespace {

// The alternative held picks the engine type, so a toggle reaches scripts as a bool, a number as a
// float and text as a String. The lambdas all return Variant because std::visit needs one result
// type, and an alternative that none of them takes would not compile.
Variant default_of(const hs::SettingDefault& value) {
  return std::visit(korvex_base::Overloaded{
                        [](bool toggle) { return Variant(toggle); },
                        [](double number) { return Variant(number); },
                        [](const std::string& text) { return Variant(gstr(text)); },
                    },
                    value);
}

Dictionary setting_dictionary(const hs::CatalogueSetting& setting) {
  Dictionary d;
  d["id"_key] = gstr(setting.id);
  d["name"_key] = gstr(setting.name);
  d["description"_key] = gstr(setting.description);
  d["kind"_key] = gstr(setting.kind);
  d["choices"_key] = packed(setting.choices);
  d["choice_names"_key] = packed(setting.choice_names);
  d["default"_key] = default_of(setting.default_value);
  d["min"_key] = setting.min;
  d["max"_key] = setting.max;
  return d;
}

// Nests two levels: one dictionary per list, each with its own items array. A list without items
// still gets its entry, so its cut and problem values reach the scripts.
godot::Array content_array(const std::vector<hs::ContentList>& content) {
  godot::Array lists;
  for (const hs::ContentList& list : content) {
    Dictionary d;
    d["what"_key] = gstr(list.what);
    godot::Array items;
    for (const hs::ListItem& item : list.items) {
      // Made anew for each item, since engine dictionaries are shared by reference: a single one
      // reused across the loop would leave every entry showing the last item.
      Dictionary i;
      i["id"_key] = gstr(item.id);
      i["name"_key] = gstr(item.name);
      i["icon"_key] = gstr(item.icon);
      items.push_back(i);
    }
    d["cut"_key] = int64_t(list.cut);
    d["problem"_key] = gstr(list.problem);
    d["items"_key] = items;
    lists.push_back(d);
  }
  return lists;
}

}  // namespace

// Keeps the host's order and builds new arrays on each call; with no blocks the result is an empty
// array.
Array list_blocks(const String& routers_dir, const String& tools_dir) {
  Array catalogue;
  for (const hs::CatalogueBlock& block : hs::list_blocks(routers_dir.utf8(), tools_dir.utf8())) {
    Dictionary d;
    d["id"_key] = gstr(block.id);
    d["name"_key] = gstr(block.name);
    d["kind"_key] = gstr(block.kind);
    d["description"_key] = gstr(block.description);
    d["router"_key] = gstr(block.router);
    d["router_name"_key] = gstr(block.router_name);
    d["needs"_key] = packed(block.needs);
    d["gives"_key] = packed(block.gives);
    d["actions"_key] = packed(block.actions);
    d["ram_gb"_key] = block.ram_gb;
    d["status"_key] = gstr(block.status);
    d["spawn"_key] = packed(block.spawn);
    // The key exists only for a block that has content, so scripts must test for it before
    // reading. Content that is set but holds no lists still gives the key, with an empty array.
    if (block.content) d["content"_key] = content_array(*block.content);
    Array settings;
    for (const hs::CatalogueSetting& setting : block.settings) settings.push_back(setting_dictionary(setting));
    // Unlike content, this key is set even when the block has no settings.
    d["settings"_key] = settings;
    catalogue.push_back(d);
  }
  return catalogue;
}

}  // namespace korvex_godot::sessions
