// Builder drafts (load_draft, save_draft, scenario_file_name), addons and
// devices (list_addons, device_templates, device_sources, save_devices) and
// stacking (stack): drafts, stacks and device sources are made by korvex-host
// and korvex-lua; this file converts between their records and engine values.
#include "sessions/drafts.hpp"

#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/sessions/addons.hpp"
#include "korvex/lua/devices.hpp"
#include "korvex/records/record/toml.hpp"
#include "sessions/sessions.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::sessions {

namespace ksc = korvex_core::scenario;
namespace kbs = korvex_core::block_settings;
namespace hs = korvex_host::sessions;
using godot::Variant;
using namespace godot::literals;

namespace {

// A template's problem as the engine's warning shows it.
std::string devices_line(std::string_view problem) { return "[devices] " + std::string(problem); }

// The Dictionary elements of the Array under `key`, in order.
std::vector<Dictionary> dictionaries_at(const Dictionary& d, const char* key) {
  std::vector<Dictionary> out;
  Variant value = d.get(key, Variant());
  // A missing key reads as a nil Variant, which isn't an ARRAY, so missing and wrongly typed
  // values both give an empty list.
  if (!is_type(value, Variant::ARRAY)) return out;
  godot::Array items = value;
  // Elements of other types are dropped and the rest close up: [a, 5, b] gives [a, b]. An index in
  // the result is therefore not an index in the Array, and device_sources, which needs the
  // positions, keeps its own loop.
  for (int64_t i = 0; i < items.size(); ++i)
    if (is_type(items[i], Variant::DICTIONARY)) out.push_back(Dictionary(items[i]));
  return out;
}

// Reads one element of the draft's "blocks", the reverse of what load_draft writes for a block.
// The two must agree on the keys and on what an empty value means.
ksc::BlockUse block_use_of(const Dictionary& b) {
  ksc::BlockUse use;
  use.use = text_at(b, "use");
  // An empty instance stays unset instead of becoming an empty name. load_draft writes an unset
  // instance as "", so loading and saving again leaves it unset.
  if (std::string instance = text_at(b, "instance"); !instance.empty()) use.instance = std::move(instance);
  Variant settings = b.get("settings", Variant());
  if (is_type(settings, Variant::DICTIONARY)) {
    for (const auto& [key, value] : Dictionary(settings).entries()) {
      std::string name = text_of(key, godot::A_KEY);
      kbs::SettingValue setting;
      // The engine type alone picks the kind of setting: true becomes a toggle, 3 and 3.5 become
      // numbers held as double, and everything else goes through text_of. The text "3" therefore
      // stays a text and doesn't turn into a number.
      if (is_type(value, Variant::BOOL))
        setting = kbs::SettingValue::toggle(bool(value));
      else if (is_type(value, Variant::INT) || is_type(value, Variant::FLOAT))
        setting = kbs::SettingValue::number(double(value));
      else
        setting = kbs::SettingValue::text(text_of(value, godot::value_of(gstr(name))));
      // The name is moved only here, after the text branch above has used it as the label for its
      // value.
      use.settings[std::move(name)] = std::move(setting);
    }
  }
  Variant screen = b.get("screen", Variant());
  if (is_type(screen, Variant::DICTIONARY)) {
    Dictionary s = screen;
    ksc::Screen made;
    // Each field is taken by itself, so one that is missing or of another type keeps Screen's
    // default without spoiling the others. Width and yaw are read from a FLOAT only.
    if (Variant at = s.get("at", Variant()); is_type(at, Variant::VECTOR3)) made.at = floats_of(godot::Vector3(at));
    if (Variant width = s.get("width", Variant()); is_type(width, Variant::FLOAT)) made.width = float(double(width));
    if (Variant yaw = s.get("yaw", Variant()); is_type(yaw, Variant::FLOAT)) made.yaw = float(double(yaw));
    // The presence of the Dictionary is what gives the block a screen. Even an empty one sets it,
    // with every field at its default.
    use.screen = made;
  }
  return use;
}

// The reverse of the choice in block_use_of. Every number comes back as a double, so a setting
// given as the INT 3 is 3.0 after a save and a load. Text is what remains after the two checks,
// and std::get would throw if the value held yet another kind.
Variant setting_to_variant(const kbs::SettingValue& value) {
  if (const auto* toggle = std::get_if<kbs::SettingValue::Toggle>(&value.value)) return toggle->value;
  if (const auto* number = std::get_if<kbs::SettingValue::Number>(&value.value)) return number->value;
  return gstr(std::get<kbs::SettingValue::Text>(value.value).value);
}

// Does for a template's default what setting_to_variant does for a block's setting, but the addon
// runtime's value holds bool, double or string directly, without wrapper types.
Variant device_value_to_variant(const korvex_lua::DeviceValue& value) {
  if (const bool* toggle = std::get_if<bool>(&value)) return *toggle;
  if (const double* number = std::get_if<double>(&value)) return *number;
  return gstr(std::get<std::string>(value));
}

// A placed device as the addon runtime makes its source from: its settings
// as a TOML table.
korvex_lua::PlacedDevice placed_of(const ksc::DeviceUse& use) {
  korvex_records::toml::Table table;
  // The use is const and stays with the caller, so each value is copied into a table that the
  // returned device then owns.
  for (const auto& [name, value] : use.settings) table.insert(name, korvex_records::record::copy_value(value));
  return {use.type, use.at, std::move(table)};
}

// The engine side gets a plain String as the result: empty means it worked, anything else is the
// error to show.
String error_or_empty(const korvex::Result<void, std::string>& done) { return done ? String() : gstr(done.error()); }

}  // namespace

hs::Draft draft_of(const Dictionary& draft) {
  hs::Draft made;
  // A reference into the result, so filling the scenario below fills the draft that is returned.
  ksc::Scenario& scenario = made.scenario;
  // Without the key, texts_of isn't called on a nil value and the addons keep their default.
  if (draft.has("addons"))
    scenario.scenario.addons = texts_of(draft.get("addons", Variant()), godot::value_of("addons"));
  scenario.scenario.name = text_at(draft, "name");
  scenario.scenario.description = text_at(draft, "description");
  made.experience_toml = text_at(draft, "experience_toml");
  for (const Dictionary& b : dictionaries_at(draft, "blocks")) scenario.block.push_back(block_use_of(b));
  // The braces fill the wire by position: port, from, to. All three are texts, so a swapped pair
  // would still compile and would connect the wrong ends.
  for (const Dictionary& w : dictionaries_at(draft, "wires"))
    scenario.wire.push_back({text_at(w, "port"), text_at(w, "from"), text_at(w, "to")});
  // An element that can't be read as a device is left out, and the devices around it are kept.
  for (const Dictionary& device : dictionaries_at(draft, "devices"))
    if (auto use = device_use_from_dictionary(device)) scenario.device.push_back(std::move(*use));
  return made;
}

// Writes the keys that draft_of reads, so the result can be edited and handed to save_draft or
// plan_draft. A key added on one side needs its partner on the other, or its value is lost between
// a load and a save.
Dictionary load_draft(const String& path) {
  Dictionary d;
  const std::optional<hs::Draft> loaded = hs::load_draft(path_of(path));
  // A draft that can't be loaded gives a Dictionary with no keys at all, while a loaded one has
  // them even when its lists are empty.
  if (!loaded) return d;
  const ksc::Scenario& scenario = loaded->scenario;
  d["name"_key] = gstr(scenario.scenario.name);
  d["description"_key] = gstr(scenario.scenario.description);
  godot::Array blocks;
  for (const ksc::BlockUse& use : scenario.block) {
    Dictionary b;
    b["use"_key] = gstr(use.use);
    b["instance"_key] = gstr(use.instance.value_or(""));
    // The key is written only for a block with a screen. Writing an empty Dictionary instead would
    // give the block a default screen when the draft is read back.
    if (use.screen) b["screen"_key] = screen_to_dictionary(*use.screen);
    Dictionary settings;
    for (const auto& [id, value] : use.settings) settings[gstr(id)] = setting_to_variant(value);
    b["settings"_key] = settings;
    blocks.push_back(b);
  }
  d["blocks"_key] = blocks;
  godot::Array wires;
  for (const ksc::WireSpec& wire : scenario.wire) {
    Dictionary w;
    w["port"_key] = gstr(wire.port);
    w["from"_key] = gstr(wire.from);
    w["to"_key] = gstr(wire.to);
    wires.push_back(w);
  }
  d["wires"_key] = wires;
  godot::Array devices;
  for (const auto& device : scenario.device) devices.push_back(device_use_to_dictionary(device));
  d["devices"_key] = devices;
  d["experience_toml"_key] = gstr(loaded->experience_toml);
  d["addons"_key] = packed(scenario.scenario.addons);
  return d;
}

String save_draft(const Dictionary& draft, const String& path) {
  return error_or_empty(hs::save_draft(draft_of(draft), path_of(path)));
}

String scenario_file_name(const String& name) { return gstr(ksc::scenario_file_name_of(name.utf8())); }

Array list_addons(const String& addons_dir) {
  Array list;
  for (const auto& addon : hs::list_installed_addons(path_of(addons_dir))) {
    Dictionary d;
    d["name"_key] = gstr(addon.name);
    d["about"_key] = gstr(addon.about);
    list.push_back(d);
  }
  return list;
}

Array device_templates(const String& devices_dir) {
  const korvex_lua::DeviceTemplates loaded = korvex_lua::load_device_templates(path_of(devices_dir));
  // Problems are only warned about. The templates that did load are still listed.
  for (const std::string& problem : loaded.problems) WARN_PRINT(gstr(devices_line(problem)));
  Array list;
  for (const korvex_lua::DeviceTemplate& device : loaded.templates) {
    Dictionary d;
    d["type"_key] = gstr(device.type);
    d["name"_key] = gstr(device.name);
    d["about"_key] = gstr(device.about);
    d["area"_key] = gstr(device.area);
    Dictionary settings;
    // Keeps the setting names in the template's own order, as a list beside the Dictionary that
    // maps each name to its default.
    std::vector<std::string> order;
    for (const korvex_lua::DeviceSetting& setting : device.settings) {
      settings[gstr(setting.name)] = device_value_to_variant(setting.default_value);
      order.push_back(setting.name);
    }
    d["settings"_key] = settings;
    d["order"_key] = packed(order);
    list.push_back(d);
  }
  return list;
}

Dictionary device_sources(const Array& devices, const String& devices_dir) {
  // One slot for each element of the input, with nullopt for one that isn't a usable device: [a,
  // 5, b] gives [a, nullopt, b]. Dropping the slot would shift the positions of all devices after
  // it.
  std::vector<std::optional<korvex_lua::PlacedDevice>> placed;
  for (int64_t i = 0; i < devices.size(); ++i) {
    std::optional<ksc::DeviceUse> use;
    if (is_type(devices[i], Variant::DICTIONARY)) use = device_use_from_dictionary(Dictionary(devices[i]));
    placed.push_back(use ? std::optional(placed_of(*use)) : std::nullopt);
  }
  // The templates are loaded again on every call. Nothing is kept from an earlier device_templates
  // call, so neither call depends on the other.
  const korvex_lua::PlacedSources made =
      korvex_lua::placed_device_sources(korvex_lua::load_device_templates(path_of(devices_dir)), placed);
  godot::Array sources;
  for (const korvex_lua::PlacedSource& source : made.sources) {
    Dictionary d;
    d["name"_key] = gstr(source.name);
    d["source"_key] = gstr(source.source);
    sources.push_back(d);
  }
  Dictionary d;
  d["sources"_key] = sources;
  d["problems"_key] = packed(made.problems);
  return d;
}

String save_devices(const String& path, const Array& devices) {
  return error_or_empty(hs::save_devices(path_of(path), collect_device_uses(devices)));
}

Dictionary stack(const Array& items, const String& routers_dir, const String& addons_dir, const String& out_path) {
  std::vector<hs::StackPick> picks;
  for (int64_t i = 0; i < items.size(); ++i) {
    if (!is_type(items[i], Variant::DICTIONARY)) continue;
    Dictionary item = items[i];
    // "scenario" is looked for first, so an item with both keys counts as a scenario and its addon
    // is ignored. An item with neither key adds no pick. The picks keep the order of the items.
    if (item.has("scenario"))
      picks.push_back({hs::StackPick::Kind::scenario, text_at(item, "scenario")});
    else if (item.has("addon"))
      picks.push_back({hs::StackPick::Kind::addon, text_at(item, "addon")});
  }
  const hs::StackOutcome stacked = hs::stack(picks, routers_dir.utf8(), path_of(addons_dir), out_path.utf8());
  Dictionary d;
  // Only problems make a stack unplayable. Notes are passed on without affecting it.
  d["playable"_key] = stacked.problems.empty();
  d["problems"_key] = packed(stacked.problems);
  d["notes"_key] = packed(stacked.notes);
  d["name"_key] = gstr(stacked.name);
  d["path"_key] = gstr(stacked.path);
  return d;
}

}  // namespace korvex_godot::sessions
