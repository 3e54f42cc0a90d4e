// The conversions between engine values and the records that every group of
// KorvexSessions shares: texts as the engine gives them (an Object where a
// text is expected refusing the call), lists of texts, paths as text, and
// the screen and device Dictionaries of a draft.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "godot/binding.hpp"
#include "korvex/core/experience/experience.hpp"
#include "korvex/core/scenario/scenario.hpp"

namespace korvex_godot::sessions {

// An engine text of UTF-8 bytes.
godot::String gstr(std::string_view text);
// The engine's text form of a value where a text is expected (a String gives
// itself); one that is an Object or holds one, whose text would be a
// script's, refuses the call (godot::WrongType), naming it by `what`.
std::string text_of(const godot::Variant& value, const godot::String& what);
// The text of `key` in the Dictionary; empty when absent.
std::string text_at(const godot::Dictionary& dictionary, const char* key);
// The engine's conversion of a value to a list of texts (an Array or a packed
// array gives the text of each element; anything else, a String included,
// gives none); refused as text_of is.
std::vector<std::string> texts_of(const godot::Variant& value, const godot::String& what);
godot::PackedStringArray packed(const std::vector<std::string>& texts);
// A path handed over as text, parts that aren't Unicode replaced.
godot::String path_string(const std::filesystem::path& path);
std::filesystem::path path_of(const godot::String& text);

// Whether the value is exactly that engine type (an int is not a float).
bool is_type(const godot::Variant& value, godot::Variant::Type type);

godot::Vector3 vector_of(const std::array<float, 3>& at);
std::array<float, 3> floats_of(const godot::Vector3& at);

// "at" Vector3, "width" float, "yaw" float.
godot::Dictionary screen_to_dictionary(const korvex_core::scenario::Screen& screen);
// "type", "at", "settings" (TOML strings as String, integers as int, floats
// as float, booleans as bool, anything else as its TOML text).
godot::Dictionary device_use_to_dictionary(const korvex_core::scenario::DeviceUse& device);
// None without a "type" or with an "at" that isn't a Vector3.
std::optional<korvex_core::scenario::DeviceUse> device_use_from_dictionary(const godot::Dictionary& device);
// Every Dictionary element that gives a device, in order; others skipped.
std::vector<korvex_core::scenario::DeviceUse> collect_device_uses(const godot::Array& devices);

// The Experience Dictionary of an experience as shown (its title given).
godot::Dictionary experience_to_dictionary(const korvex_core::experience::Experience& experience);

}  // namespace korvex_godot::sessions
