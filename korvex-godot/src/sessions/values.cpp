// Engine values to records and back, as every group of KorvexSessions reads
// and writes them.
#include "sessions/values.hpp"

#include "korvex/records/toml/write.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_godot::sessions {

namespace toml = korvex_records::toml;
namespace ks = korvex_core::scenario;
using godot::Dictionary;
using godot::Variant;
using namespace godot::literals;

// Free functions that share no state carry values both ways, with strings crossing as UTF-8. Text
// from a caller passes through text_of or texts_of, which may refuse the whole call, whereas a
// device of the wrong shape is merely passed over. A device list runs from collect_device_uses
// through device_use_from_dictionary to variant_to_toml for each setting; device_use_to_dictionary
// goes the other way with toml_to_variant. Those two aren't exact inverses: a TOML array goes out
// as text and comes back as a TOML string.
godot::String gstr(std::string_view text) { return godot::String(text); }

std::string text_of(const Variant& value, const godot::String& what) {
  if (value.get_type() == Variant::STRING) return godot::String(value).utf8();
  return godot::text_or_refuse(value, what).utf8();
}

std::string text_at(const Dictionary& dictionary, const char* key) {
  // Only a missing key gives the empty text; a key present with a nil value still goes through
  // text_of.
  return dictionary.has(key) ? text_of(dictionary.get(key, Variant()), godot::value_of(key)) : std::string();
}

std::vector<std::string> texts_of(const Variant& value, const godot::String& what) {
  const godot::PackedStringArray list = godot::texts_or_refuse(value, what);
  std::vector<std::string> texts;
  texts.reserve(size_t(list.size()));
  for (const godot::String& text : list) texts.push_back(text.utf8());
  return texts;
}

godot::PackedStringArray packed(const std::vector<std::string>& texts) {
  godot::PackedStringArray list;
  // Sized first, because the loop assigns by index and doesn't append.
  list.resize(int64_t(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) list[int64_t(i)] = gstr(texts[i]);
  return list;
}

godot::String path_string(const std::filesystem::path& path) { return gstr(korvex_platform::files::path_text(path)); }
std::filesystem::path path_of(const godot::String& text) { return korvex_platform::files::path_from_utf8(text.utf8()); }

bool is_type(const Variant& value, Variant::Type type) { return value.get_type() == type; }

godot::Vector3 vector_of(const std::array<float, 3>& at) { return godot::Vector3(at[0], at[1], at[2]); }
// The casts keep the braces valid where the engine's components are doubles: brace initialisation
// rejects narrowing.
std::array<float, 3> floats_of(const godot::Vector3& at) { return {float(at.x), float(at.y), float(at.z)}; }

Dictionary screen_to_dictionary(const ks::Screen& screen) {
  Dictionary d;
  d["at"_key] = vector_of(screen.at);
  d["width"_key] = double(screen.width);
  d["yaw"_key] = double(screen.yaw);
  return d;
}

namespace {

Variant toml_to_variant(const toml::Value& value) {
  if (const std::string* text = value.as_string()) return gstr(*text);
  if (const toml::Integer* integer = value.as_integer()) {
    // An integer outside the signed 64-bit range, such as 9223372036854775808, falls through to
    // the TOML text at the end.
    if (auto small = integer->to_i64()) return *small;
  }
  if (const toml::Float* floating = value.as_float()) return floating->value;
  if (const bool* flag = value.as_boolean()) return *flag;
  return gstr(toml::format_inline(value));
}

toml::Value variant_to_toml(const Variant& value, const godot::String& what) {
  switch (value.get_type()) {
    case Variant::BOOL: return toml::Value(bool(value));
    case Variant::INT: return toml::Value::integer(int64_t(value));
    case Variant::FLOAT: return toml::Value::floating(double(value));
    // An Array lands here too, so it is stored as a string and not as a TOML array.
    default: return toml::Value(text_of(value, what));
  }
}

}  // namespace

Dictionary device_use_to_dictionary(const ks::DeviceUse& device) {
  Dictionary d;
  d["type"_key] = gstr(device.type);
  d["at"_key] = vector_of(device.at);
  Dictionary settings;
  for (const auto& [name, value] : device.settings) settings[gstr(name)] = toml_to_variant(value);
  d["settings"_key] = settings;
  return d;
}

std::optional<ks::DeviceUse> device_use_from_dictionary(const Dictionary& device) {
  if (!device.has("type")) return std::nullopt;
  Variant at = device.get("at", Variant());
  // A missing "at" reads as nil and fails this same check.
  if (!is_type(at, Variant::VECTOR3)) return std::nullopt;
  ks::DeviceSettings settings;
  Variant given = device.get("settings", Variant());
  // Missing settings, or settings of another type, leave the device with none; they don't reject
  // it.
  if (is_type(given, Variant::DICTIONARY)) {
    for (const auto& [key, value] : Dictionary(given).entries()) {
      std::string name = text_of(key, godot::A_KEY);
      // Keys with the same text share one entry: after the int 1, a String "1" overwrites its
      // value.
      settings[name] = variant_to_toml(value, godot::value_of(gstr(name)));
    }
  }
  return ks::DeviceUse(text_at(device, "type"), floats_of(godot::Vector3(at)), std::move(settings));
}

std::vector<ks::DeviceUse> collect_device_uses(const godot::Array& devices) {
  std::vector<ks::DeviceUse> uses;
  for (int64_t i = 0; i < devices.size(); ++i) {
    if (!is_type(devices[i], Variant::DICTIONARY)) continue;
    // Skipped elements leave no gap, so a device's index here can differ from its index in the
    // Array.
    if (auto use = device_use_from_dictionary(Dictionary(devices[i]))) uses.push_back(std::move(*use));
  }
  return uses;
}

Dictionary experience_to_dictionary(const korvex_core::experience::Experience& experience) {
  Dictionary d;
  d["title"_key] = gstr(experience.title);
  d["intro"_key] = gstr(experience.intro);
  godot::Array goals;
  for (const auto& goal : experience.goal) {
    // A new Dictionary for each goal, since the engine's Dictionaries are shared by reference and
    // one reused would make all goals alike.
    Dictionary g;
    g["text"_key] = gstr(goal.text);
    g["done_on"_key] = gstr(goal.done_on);
    goals.push_back(g);
  }
  d["goals"_key] = goals;
  d["win_on"_key] = gstr(experience.win_on);
  d["lose_on"_key] = gstr(experience.lose_on);
  d["win_text"_key] = gstr(experience.win_text);
  d["lose_text"_key] = gstr(experience.lose_text);
  // Without a start the key is absent, so readers must test for it; the other keys are set even
  // when their text is empty.
  if (experience.start) d["start"_key] = vector_of(*experience.start);
  d["play_as"_key] = gstr(experience.play_as);
  d["locks"_key] = packed(experience.locks);
  d["tools"_key] = packed(experience.tools);
  return d;
}

}  // namespace korvex_godot::sessions
