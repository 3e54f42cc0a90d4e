// The block catalogue of the scenario builder (list_blocks): korvex-host's
// catalogue as engine values.
#include "korvex/base/overloaded.hpp"
#include "korvex/host/sessions/catalogue.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace hs = korvex_host::sessions;
using godot::Variant;

namespace {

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
  d["id"] = gstr(setting.id);
  d["name"] = gstr(setting.name);
  d["description"] = gstr(setting.description);
  d["kind"] = gstr(setting.kind);
  d["choices"] = packed(setting.choices);
  d["choice_names"] = packed(setting.choice_names);
  d["default"] = default_of(setting.default_value);
  d["min"] = setting.min;
  d["max"] = setting.max;
  return d;
}

godot::Array content_array(const std::vector<hs::ContentList>& content) {
  godot::Array lists;
  for (const hs::ContentList& list : content) {
    Dictionary d;
    d["what"] = gstr(list.what);
    godot::Array items;
    for (const hs::ListItem& item : list.items) {
      Dictionary i;
      i["id"] = gstr(item.id);
      i["name"] = gstr(item.name);
      i["icon"] = gstr(item.icon);
      items.push_back(i);
    }
    d["cut"] = int64_t(list.cut);
    d["problem"] = gstr(list.problem);
    d["items"] = items;
    lists.push_back(d);
  }
  return lists;
}

}  // namespace

Array list_blocks(const String& routers_dir, const String& tools_dir) {
  Array catalogue;
  for (const hs::CatalogueBlock& block : hs::list_blocks(routers_dir.utf8(), tools_dir.utf8())) {
    Dictionary d;
    d["id"] = gstr(block.id);
    d["name"] = gstr(block.name);
    d["kind"] = gstr(block.kind);
    d["description"] = gstr(block.description);
    d["router"] = gstr(block.router);
    d["router_name"] = gstr(block.router_name);
    d["needs"] = packed(block.needs);
    d["gives"] = packed(block.gives);
    d["actions"] = packed(block.actions);
    d["ram_gb"] = block.ram_gb;
    d["status"] = gstr(block.status);
    d["spawn"] = packed(block.spawn);
    if (block.content) d["content"] = content_array(*block.content);
    Array settings;
    for (const hs::CatalogueSetting& setting : block.settings) settings.push_back(setting_dictionary(setting));
    d["settings"] = settings;
    catalogue.push_back(d);
  }
  return catalogue;
}

}  // namespace korvex_godot::sessions
