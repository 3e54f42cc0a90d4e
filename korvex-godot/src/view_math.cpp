// The guest view's conversions between engine values and the host's: string
// lists, collision and anti-cheat rules and settings read from dictionaries
// (an Object where a text is expected refused, never turned into text), and
// rotations and bases of poses.
#include "view_math.hpp"

#include <cmath>

#include "godot/binding.hpp"

namespace korvex_godot {

namespace {

// The text of the value under `key`, or of nil when it is absent or refused.
std::string text_at(const godot::Dictionary& dict, const char* key, std::vector<std::string>& refused) {
  // An absent key reads as nil here, so it takes the same path through the check as a stored nil.
  const godot::Variant value = dict.get(key, godot::Variant());
  if (std::optional<godot::String> text = godot::checked_text(value)) return text->utf8();
  refused.push_back(godot::not_a_text(godot::value_of(key), value).utf8());
  // The result matches that of a missing key, so only the sentence added to `refused` tells a
  // caller the two apart.
  return godot::Variant().stringify().utf8();
}

}  // namespace

std::vector<std::string> dictionary_string_list(const godot::Dictionary& dict, const char* key,
                                                std::vector<std::string>& refused) {
  std::vector<std::string> out;
  // Leaving before the conversion keeps an absent key out of `refused`.
  if (!dict.has(key)) return out;
  const godot::Variant value = dict.get(key, godot::Variant());
  const std::optional<godot::PackedStringArray> strings = godot::checked_texts(value);
  // Refusal is for the whole value: nothing has been copied yet, so the caller gets an empty list
  // and one sentence, not the elements that would have passed.
  if (!strings) {
    refused.push_back(godot::not_texts(godot::value_of(key), value).utf8());
    return out;
  }
  out.reserve(size_t(strings->size()));
  for (const godot::String& s : *strings) out.push_back(s.utf8());
  return out;
}

CollisionRule collision_rule_from(const godot::Dictionary& filter, std::vector<std::string>& refused) {
  // The key's presence decides, not its contents: an empty or refused "only" still gives `only =
  // true` with no names, and "except" is then never read, so a bad value there isn't reported.
  if (filter.has("only")) return {true, dictionary_string_list(filter, "only", refused)};
  return {false, dictionary_string_list(filter, "except", refused)};
}

std::optional<korvex_core::manifest::AntiCheat> anticheat_rule_from(const godot::Dictionary& anticheat,
                                                                    std::vector<std::string>& refused) {
  if (anticheat.is_empty()) return std::nullopt;
  korvex_core::manifest::AntiCheat rule;
  rule.name = text_at(anticheat, "name", refused);
  rule.off_mode = text_at(anticheat, "off_mode", refused);
  rule.processes = dictionary_string_list(anticheat, "processes", refused);
  rule.modules = dictionary_string_list(anticheat, "modules", refused);
  return rule;
}

std::string settings_text(const godot::Dictionary& settings, std::vector<std::string>& refused) {
  std::string text = "settings [settings]\n";
  for (auto& [key, value] : settings.entries()) {
    const std::optional<godot::String> name = godot::checked_text(key);
    // A refused key ends the entry before its value is checked, so one entry adds at most one
    // sentence.
    if (!name) {
      refused.push_back(godot::not_a_text(godot::A_KEY, key).utf8());
      continue;
    }
    const std::optional<godot::String> given = godot::checked_text(value);
    if (!given) {
      refused.push_back(godot::not_a_text(godot::value_of(*name), value).utf8());
      continue;
    }
    // Backslashes must be doubled first. For a"b the quote pass then gives a\"b; in the other
    // order the backslash it adds would itself be doubled.
    godot::String escaped = given->replace("\\", "\\\\").replace("\"", "\\\"");
    text += name->utf8() + " = \"" + escaped.utf8() + "\"\n";
  }
  return text;
}

std::optional<godot::Quaternion> rotation_of(const godot::Basis& basis) {
  // The determinant is a volume, so the limit bites on the product of the scales: a uniform 0.02
  // gives 0.000008 and is refused, 0.03 gives 0.000027 and passes. NaN compares false and gets
  // through, to be caught by the length checks below.
  if (std::fabs(basis.determinant()) < 1e-5f) return std::nullopt;
  godot::Vector3 x = basis.get_column(0), y = basis.get_column(1), z = basis.get_column(2);
  auto normalize = [](godot::Vector3& v) {
    float length = v.length();
    if (length == 0 || !std::isfinite(length)) return false;
    v = v * (1.0f / length);
    return true;
  };
  if (!normalize(x)) return std::nullopt;
  // Subtracting the projection works only because x already has length 1. x keeps its direction:
  // with x = (1,0,0), y = (1,1,0) becomes (0,1,0).
  y = y - x * x.dot(y);
  if (!normalize(y)) return std::nullopt;
  z = z - x * x.dot(z) - y * y.dot(z);
  if (!normalize(z)) return std::nullopt;
  godot::Basis m;
  m.set_column(0, x);
  m.set_column(1, y);
  m.set_column(2, z);
  const float m00 = m[0][0], m01 = m[0][1], m02 = m[0][2];
  const float m10 = m[1][0], m11 = m[1][1], m12 = m[1][2];
  const float m20 = m[2][0], m21 = m[2][1], m22 = m[2][2];
  float t, s;
  // The branches pick a component whose `t`, four times its square, is at least 1, so the root
  // never nears zero. A half turn about x, diagonal (1,-1,-1), gives t = 4, s = 0.25 and
  // (1,0,0,0); the last formula would divide by zero there.
  if (m22 <= 0) {
    if (m11 - m00 <= 0) {
      t = 1 + m00 - m11 - m22;
      s = 0.5f / std::sqrt(t);
      return godot::Quaternion(t * s, (m01 + m10) * s, (m02 + m20) * s, (m21 - m12) * s);
    }
    t = 1 - m00 + m11 - m22;
    s = 0.5f / std::sqrt(t);
    return godot::Quaternion((m01 + m10) * s, t * s, (m12 + m21) * s, (m02 - m20) * s);
  }
  if (m00 + m11 <= 0) {
    t = 1 - m00 - m11 + m22;
    s = 0.5f / std::sqrt(t);
    return godot::Quaternion((m02 + m20) * s, (m12 + m21) * s, t * s, (m10 - m01) * s);
  }
  t = 1 + m00 + m11 + m22;
  s = 0.5f / std::sqrt(t);
  return godot::Quaternion((m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, t * s);
}

godot::Basis pose_basis(const godot::Quaternion& q, const godot::Vector3& scale) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  godot::Basis r(godot::Vector3(1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)),
                 godot::Vector3(2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)),
                 godot::Vector3(2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)));
  // Scaling rows applies the scale after the rotation: for a quarter turn about z and scale
  // (2,1,1), the first row (0,-1,0) becomes (0,-2,0).
  for (int i = 0; i < 3; ++i) r[i] = r[i] * scale[i];
  return r;
}

}  // namespace korvex_godot
