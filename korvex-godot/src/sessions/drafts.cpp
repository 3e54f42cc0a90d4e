// Builder drafts (load_draft, save_draft, scenario_file_name), addons and
// devices (list_addons, device_templates, device_sources, save_devices) and
// stacking (stack). Scenario files are always written whole from the record,
// and only once rendering has succeeded.
#include "sessions/drafts.hpp"

#include <algorithm>
#include <system_error>

#include "korvex/core/experience/experience.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/core/session/stacking.hpp"
#include "korvex/host/sessions/addons.hpp"
#include "korvex/host/sessions/planning.hpp"
#include "korvex/lua/devices.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/toml/document.hpp"
#include "korvex/win/files.hpp"
#include "sessions/sessions.hpp"
#include "sessions/texts.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace fs = std::filesystem;
namespace ksc = korvex_core::scenario;
namespace kbs = korvex_core::block_settings;
namespace kr = korvex_core::registry;
using godot::Variant;

namespace {

constexpr std::string_view BLANKS = " \t\r\n\v\f";

bool blank(std::string_view text) { return text.find_first_not_of(BLANKS) == std::string_view::npos; }

// The Dictionary elements of the Array under `key`, in order.
std::vector<Dictionary> dictionaries_at(const Dictionary& d, const char* key) {
  std::vector<Dictionary> out;
  Variant value = d.get(key, Variant());
  if (!is_type(value, Variant::ARRAY)) return out;
  godot::Array items = value;
  for (int64_t i = 0; i < items.size(); ++i)
    if (is_type(items[i], Variant::DICTIONARY)) out.push_back(Dictionary(items[i]));
  return out;
}

ksc::BlockUse block_use_of(const Dictionary& b) {
  ksc::BlockUse use;
  use.use = text_at(b, "use");
  if (std::string instance = text_at(b, "instance"); !instance.empty()) use.instance = std::move(instance);
  Variant settings = b.get("settings", Variant());
  if (is_type(settings, Variant::DICTIONARY)) {
    for (const auto& [key, value] : Dictionary(settings).entries()) {
      kbs::SettingValue setting;
      if (is_type(value, Variant::BOOL))
        setting = kbs::SettingValue::toggle(bool(value));
      else if (is_type(value, Variant::INT) || is_type(value, Variant::FLOAT))
        setting = kbs::SettingValue::number(double(value));
      else
        setting = kbs::SettingValue::text(text_of(value));
      use.settings[text_of(key)] = std::move(setting);
    }
  }
  Variant screen = b.get("screen", Variant());
  if (is_type(screen, Variant::DICTIONARY)) {
    Dictionary s = screen;
    ksc::Screen made;
    if (Variant at = s.get("at", Variant()); is_type(at, Variant::VECTOR3)) made.at = floats_of(godot::Vector3(at));
    if (Variant width = s.get("width", Variant()); is_type(width, Variant::FLOAT)) made.width = float(double(width));
    if (Variant yaw = s.get("yaw", Variant()); is_type(yaw, Variant::FLOAT)) made.yaw = float(double(yaw));
    use.screen = made;
  }
  return use;
}

Variant setting_to_variant(const kbs::SettingValue& value) {
  if (const auto* toggle = std::get_if<kbs::SettingValue::Toggle>(&value.value)) return toggle->value;
  if (const auto* number = std::get_if<kbs::SettingValue::Number>(&value.value)) return number->value;
  return gstr(std::get<kbs::SettingValue::Text>(value.value).value);
}

// Makes the folder a scenario file goes into; the error is the system's text.
std::optional<std::string> make_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return korvex_win::files::os_error_text(uint32_t(error.value()));
  return std::nullopt;
}

Variant device_value_to_variant(const korvex_lua::DeviceValue& value) {
  if (const bool* toggle = std::get_if<bool>(&value)) return *toggle;
  if (const double* number = std::get_if<double>(&value)) return *number;
  return gstr(std::get<std::string>(value));
}

// A placed device's settings as the TOML table the device's source is made from.
korvex_records::toml::Table settings_table(const ksc::DeviceSettings& settings) {
  korvex_records::toml::Table table;
  for (const auto& [name, value] : settings) table.insert(name, korvex_records::record::copy_value(value));
  return table;
}

}  // namespace

ksc::Scenario draft_to_scenario(const Dictionary& draft) {
  ksc::Scenario scenario;
  if (draft.has("addons")) scenario.scenario.addons = texts_of(draft.get("addons", Variant()));
  scenario.scenario.name = text_at(draft, "name");
  scenario.scenario.description = text_at(draft, "description");
  std::string experience_text = text_at(draft, "experience_toml");
  if (auto experience = korvex_core::experience::parse_experience(experience_text);
      experience && !blank(experience_text))
    scenario.experience = std::move(*experience);
  for (const Dictionary& b : dictionaries_at(draft, "blocks")) scenario.block.push_back(block_use_of(b));
  for (const Dictionary& w : dictionaries_at(draft, "wires"))
    scenario.wire.push_back({text_at(w, "port"), text_at(w, "from"), text_at(w, "to")});
  for (const Dictionary& device : dictionaries_at(draft, "devices"))
    if (auto use = device_use_from_dictionary(device)) scenario.device.push_back(std::move(*use));
  return scenario;
}

Dictionary load_draft(const String& path) {
  Dictionary d;
  auto loaded = ksc::load_scenario(path_of(path));
  if (!loaded) return d;
  const ksc::Scenario& scenario = *loaded;
  d["name"] = gstr(scenario.scenario.name);
  d["description"] = gstr(scenario.scenario.description);
  godot::Array blocks;
  for (const ksc::BlockUse& use : scenario.block) {
    Dictionary b;
    b["use"] = gstr(use.use);
    b["instance"] = gstr(use.instance.value_or(""));
    if (use.screen) b["screen"] = screen_to_dictionary(*use.screen);
    Dictionary settings;
    for (const auto& [id, value] : use.settings) settings[gstr(id)] = setting_to_variant(value);
    b["settings"] = settings;
    blocks.push_back(b);
  }
  d["blocks"] = blocks;
  godot::Array wires;
  for (const ksc::WireSpec& wire : scenario.wire) {
    Dictionary w;
    w["port"] = gstr(wire.port);
    w["from"] = gstr(wire.from);
    w["to"] = gstr(wire.to);
    wires.push_back(w);
  }
  d["wires"] = wires;
  godot::Array devices;
  for (const auto& device : scenario.device) devices.push_back(device_use_to_dictionary(device));
  d["devices"] = devices;
  std::string experience;
  if (scenario.experience)
    if (auto text = korvex_core::experience::experience_to_toml(*scenario.experience)) experience = std::move(*text);
  d["experience_toml"] = gstr(experience);
  d["addons"] = packed(scenario.scenario.addons);
  return d;
}

String save_draft(const Dictionary& draft, const String& path) {
  ksc::Scenario scenario = draft_to_scenario(draft);
  if (blank(scenario.scenario.name)) return gstr(texts::NAME_FIRST);
  const fs::path file = path_of(path);
  if (auto failed = make_parent(file))
    return gstr(texts::file_error(korvex_win::files::path_text(file.parent_path()), *failed));
  auto saved = ksc::save_scenario(file, scenario);
  return saved ? String() : gstr(saved.error());
}

String scenario_file_name(const String& name) { return gstr(ksc::scenario_file_name_of(name.utf8())); }

Array list_addons(const String& addons_dir) {
  Array list;
  for (const auto& addon : korvex_host::sessions::list_installed_addons(path_of(addons_dir))) {
    Dictionary d;
    d["name"] = gstr(addon.name);
    d["about"] = gstr(addon.about);
    list.push_back(d);
  }
  return list;
}

Array device_templates(const String& devices_dir) {
  korvex_lua::DeviceTemplates loaded = korvex_lua::load_device_templates(path_of(devices_dir));
  for (const std::string& problem : loaded.problems) WARN_PRINT(gstr(texts::devices_line(problem)));
  Array list;
  for (const korvex_lua::DeviceTemplate& device : loaded.templates) {
    Dictionary d;
    d["type"] = gstr(device.type);
    d["name"] = gstr(device.name);
    d["about"] = gstr(device.about);
    d["area"] = gstr(device.area);
    Dictionary settings;
    std::vector<std::string> order;
    for (const korvex_lua::DeviceSetting& setting : device.settings) {
      settings[gstr(setting.name)] = device_value_to_variant(setting.default_value);
      order.push_back(setting.name);
    }
    d["settings"] = settings;
    d["order"] = packed(order);
    list.push_back(d);
  }
  return list;
}

Dictionary device_sources(const Array& devices, const String& devices_dir) {
  korvex_lua::DeviceTemplates loaded = korvex_lua::load_device_templates(path_of(devices_dir));
  godot::Array sources;
  std::vector<std::string> problems = std::move(loaded.problems);
  for (int64_t i = 0; i < devices.size(); ++i) {
    size_t position = size_t(i) + 1;
    std::optional<ksc::DeviceUse> use;
    if (is_type(devices[i], Variant::DICTIONARY)) use = device_use_from_dictionary(Dictionary(devices[i]));
    if (!use) {
      problems.push_back(texts::not_a_device(position));
      continue;
    }
    const std::string id = texts::device_id(position);
    auto found = std::find_if(loaded.templates.begin(), loaded.templates.end(),
                              [&](const korvex_lua::DeviceTemplate& device) { return device.type == use->type; });
    if (found == loaded.templates.end()) {
      problems.push_back(texts::no_such_device(id, use->type));
      continue;
    }
    auto source = korvex_lua::device_source(*found, id, use->at, settings_table(use->settings));
    if (!source) {
      problems.push_back(texts::device_problem(id, source.error()));
      continue;
    }
    Dictionary d;
    d["name"] = gstr(id);
    d["source"] = gstr(*source);
    sources.push_back(d);
  }
  Dictionary d;
  d["sources"] = sources;
  d["problems"] = packed(problems);
  return d;
}

String save_devices(const String& path, const Array& devices) {
  const fs::path file = path_of(path);
  auto loaded = ksc::load_scenario(file);
  if (!loaded) return gstr(loaded.error());
  loaded->device = collect_device_uses(devices);
  auto saved = ksc::save_scenario(file, *loaded);
  return saved ? String() : gstr(saved.error());
}

Dictionary stack(const Array& items, const String& routers_dir, const String& addons_dir, const String& out_path) {
  auto loaded = kr::load_installed_routers(path_of(routers_dir));
  kr::RouterRegistry registry = loaded ? std::move(*loaded) : kr::RouterRegistry{};
  std::vector<std::string> addon_names;
  for (auto& addon : korvex_host::sessions::list_installed_addons(path_of(addons_dir)))
    addon_names.push_back(std::move(addon.name));
  std::vector<std::string> problems;
  std::vector<korvex_core::session::StackItem> pile;
  for (int64_t i = 0; i < items.size(); ++i) {
    if (!is_type(items[i], Variant::DICTIONARY)) continue;
    Dictionary item = items[i];
    if (item.has("scenario")) {
      auto scenario = ksc::load_scenario(korvex_win::files::path_from_utf8(text_at(item, "scenario")));
      if (scenario)
        pile.push_back(korvex_core::session::StackItem::of_scenario(std::move(*scenario)));
      else
        problems.push_back(scenario.error());
    } else if (item.has("addon")) {
      pile.push_back(korvex_core::session::StackItem::of_addon(text_at(item, "addon")));
    }
  }
  auto stacked = korvex_core::session::stack_items(pile, registry, addon_names);
  problems.insert(problems.end(), stacked.problems.begin(), stacked.problems.end());
  std::string name, written;
  if (stacked.scenario) {
    name = stacked.scenario->scenario.name;
    if (problems.empty()) {
      auto plan = korvex_host::sessions::plan_world_with_feed(*stacked.scenario, registry);
      problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
    }
    if (problems.empty()) {
      const fs::path file = path_of(out_path);
      std::optional<std::string> failed = make_parent(file);
      if (failed) {
        problems.push_back(texts::file_error(out_path.utf8(), *failed));
      } else if (auto saved = ksc::save_scenario(file, *stacked.scenario); !saved) {
        problems.push_back(saved.error());
      } else {
        written = out_path.utf8();
      }
    }
  }
  Dictionary d;
  d["playable"] = problems.empty();
  d["problems"] = packed(problems);
  d["notes"] = packed(stacked.notes);
  d["name"] = gstr(name);
  d["path"] = gstr(written);
  return d;
}

}  // namespace korvex_godot::sessions
