// Pure helpers of the guest view and the registry's scene scan: the
// script-side conversions that need no engine object, kept apart so that
// tests can check them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "godot/variant.hpp"
#include "korvex/core/manifest/records.hpp"

namespace korvex_godot {

// Where the readers below take texts, a value that is an Object or holds one
// (whose text would be its _to_string, a script's) counts as absent, and its
// refusal (godot::must_be's sentence) goes to `refused`.

// The texts stored under a key of a Dictionary, in order; empty when the key
// is absent. A value that isn't a packed string array is read as the engine
// converts it (an Array's elements as texts; nil as nothing).
std::vector<std::string> dictionary_string_list(const godot::Dictionary& dict, const char* key,
                                                std::vector<std::string>& refused);

// Which collision sources a consumer receives.
struct CollisionRule {
  bool only = false;
  std::vector<std::string> names;
  bool operator==(const CollisionRule&) const = default;
};

// The view's `collision_filter` as a rule: the key "only" wins over "except";
// a missing key gives an empty list.
CollisionRule collision_rule_from(const godot::Dictionary& filter, std::vector<std::string>& refused);

// The view's `anticheat` as a rule: its "name" and "off_mode" texts (a
// missing one is the engine's text of nil) and its "processes" and "modules"
// lists (a missing one is empty); none for an empty dictionary.
std::optional<korvex_core::manifest::AntiCheat> anticheat_rule_from(const godot::Dictionary& anticheat,
                                                                    std::vector<std::string>& refused);

// The settings document sent to a new guest process: the line
// "settings [settings]", then one `key = "value"` line per entry, in order,
// with backslashes and double quotes escaped; an entry whose key or value is
// refused is left out.
std::string settings_text(const godot::Dictionary& settings, std::vector<std::string>& refused);

// The unit quaternion of a transform's basis, after Gram-Schmidt on its
// columns; none when the basis is degenerate.
std::optional<godot::Quaternion> rotation_of(const godot::Basis& basis);

// The basis of a guest pose: diag(scale) x R(q), q not normalized first.
godot::Basis pose_basis(const godot::Quaternion& q, const godot::Vector3& scale);

// The limit of the look pitch, in radians.
inline constexpr float PITCH_LIMIT = 1.5690511f;

}  // namespace korvex_godot
