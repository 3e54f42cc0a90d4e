// The test guest's answers to the host's queries: a scene of fake objects
// listed, filtered and described as JSON, as a kit would answer.
#include "korvex/mock_guest/query.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>
#include "korvex/base/utf8.hpp"
#include "korvex/base/text.hpp"

namespace korvex_mock_guest {
namespace {

constexpr std::string_view KIT = "mock-guest";
// facts_of() and object_json() compare against this name to mark the player, while info_json()
// spells the class and the cube's path out in its own text. A new name has to go into both places.
constexpr std::string_view PLAYER_CLASS = "FakeCube";
constexpr std::string_view PATH_PREFIX = "/Fake/";
constexpr std::string_view TEST_REFUSED = "mock-guest has no router data to test (it isn't on a kit)";
// Counted in code points, not bytes.
constexpr std::size_t LOG_QUERY_CHARS = 60;

std::string unknown_command(std::string_view word) {
  return "unknown command \"" + std::string(word) + "\" (mock-guest knows: info, classes, objects, inspect, find)";
}
std::string needs_rest(std::string_view word) { return std::string(word) + " needs something after it"; }
std::string no_live_object(std::string_view rest) { return "no live object " + std::string(rest); }

// The value is JSON text already and inspect() pastes it in unquoted, while name and type are
// quoted there. A field holding a string would have to pass through json_string() first.
struct FakeField {
  std::string name;
  std::string type;
  std::string value;
};

// cls is a view, so it has to point at text that outlives the object; fake_objects() fills it from
// constants and literals.
struct FakeObject {
  std::string name;
  std::vector<FakeField> fields;
  std::string_view cls;
  Vec3 at;
};

struct ClassFacts {
  std::string_view role;
  std::string_view parents;  // already JSON
  bool player;
};

// The last line also serves as the fallback: FakePlank has no case of its own and comes out as a
// plain actor.
ClassFacts facts_of(std::string_view cls) {
  if (cls == "FakeWalker") return {"character", R"(["Character","Pawn","Actor"])", false};
  if (cls == PLAYER_CLASS) return {"pawn", R"(["Pawn","Actor"])", true};
  return {"actor", R"(["Actor"])", false};
}

// Rounds to three decimals, so 1.23456 becomes "1.235". Infinity and NaN go to json_number(),
// which writes null, because printf's words for them are not JSON.
std::string fixed3(float value) {
  if (!std::isfinite(value)) return json_number(value);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
  return buffer;
}

// Builds the list afresh from the scene for each query, so answers show the current positions. The
// order here (cube, plank, walkers) is the order of the listings, and walker numbers start at 1:
// walkers[0] is "Walker_1".
std::vector<FakeObject> fake_objects(const Scene& scene) {
  std::vector<FakeObject> objects;
  objects.push_back({"Cube", {{"Size", "Float", json_number(scene.cube_size())}}, PLAYER_CLASS, scene.cube()});
  if (scene.ramp()) objects.push_back({"Plank", {{"Solid", "Bool", "true"}}, "FakePlank", *scene.ramp()});
  const auto& walkers = scene.walkers();
  for (std::size_t i = 0; i < walkers.size(); ++i) {
    const WalkerState& w = walkers[i];
    objects.push_back({"Walker_" + std::to_string(i + 1),
                       {{"Health", "Float", "100"},
                        {"MaxHealth", "Float", "100"},
                        {"Yaw", "Float", fixed3(w.yaw)},
                        {"Steered", "Bool", w.steered ? "true" : "false"}},
                       "FakeWalker",
                       w.position});
  }
  return objects;
}

// Adds quotes without escaping, so it suits only this file's fixed class and role names. Text that
// comes from the host goes through json_string().
std::string quoted(std::string_view fixed) { return "\"" + std::string(fixed) + "\""; }
std::string bool_text(bool value) { return value ? "true" : "false"; }
std::string position_text(Vec3 v) {
  return "[" + json_number(v.x) + "," + json_number(v.y) + "," + json_number(v.z) + "]";
}

// Cuts at the first space only and trims the remainder: "objects FakeWalker 2" gives "objects" and
// "FakeWalker 2". Without a space the second part is empty. Both parts are views into the given
// text and must not outlive it.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), korvex_base::text::trim(text.substr(blank + 1))};
}

// Returns a JSON array of the classes whose name contains the filter, and sets total to the number
// of distinct classes, not of objects. An empty filter lets every class through.
std::string classes_json(const std::vector<FakeObject>& objects, std::string_view filter, std::size_t& total) {
  std::vector<std::pair<std::string_view, std::uint64_t>> counts;
  for (const FakeObject& o : objects) {
    if (!contains_ignore_case(o.cls, filter)) continue;
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == o.cls; });
    if (found == counts.end()) {
      counts.push_back({o.cls, 1});
    } else {
      found->second += 1;
    }
  }
  // The most numerous class comes first, and the stable sort keeps ties in scene order. With a
  // cube, a plank and three walkers the result is FakeWalker 3, FakeCube 1, FakePlank 1.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out = "[";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    ClassFacts facts = facts_of(counts[i].first);
    if (i > 0) out += ",";
    out += "{\"class\":" + quoted(counts[i].first) + ",\"count\":" + std::to_string(counts[i].second) +
           ",\"role\":" + quoted(facts.role) + ",\"parents\":" + std::string(facts.parents) +
           ",\"player\":" + bool_text(facts.player) + "}";
  }
  total = counts.size();
  return out + "]";
}

// The distance to the cube is measured on the ground plane and leaves height out: an offset of x
// 3, y 10, z 4 gives 5.
std::string object_json(const FakeObject& o, Vec3 cube) {
  float dx = o.at.x - cube.x, dz = o.at.z - cube.z;
  return "{\"name\":" + json_string(o.name) + ",\"path\":" + json_string(std::string(PATH_PREFIX) + o.name) +
         ",\"class\":" + quoted(o.cls) + ",\"at\":" + position_text(o.at) +
         ",\"distance\":" + json_number(std::sqrt(dx * dx + dz * dz)) +
         ",\"player\":" + bool_text(o.cls == PLAYER_CLASS) + "}";
}

std::string info_json(std::string_view game_id) {
  return "{\"kit\":\"mock-guest\",\"game\":" + json_string(game_id) +
         ",\"map\":\"\",\"player\":\"FakeCube\",\"player_path\":\"/Fake/Cube\","
         "\"commands\":[\"info\",\"classes\",\"objects\",\"inspect\",\"find\"]}";
}

std::string classes_object(const std::vector<FakeObject>& objects, std::string_view filter) {
  std::size_t total = 0;
  std::string list = classes_json(objects, filter, total);
  return "{\"classes\":" + list + ",\"total\":" + std::to_string(total) + ",\"cut\":false}";
}

// The class must match exactly, including case, while the optional name filter is a
// case-insensitive part: "FakeWalker 2" lists Walker_2 and also Walker_12. An unknown class is no
// error; it gives an empty list with total 0.
std::string objects_of_class(const std::vector<FakeObject>& objects, std::string_view rest, Vec3 cube) {
  auto [cls, filter] = split_word(rest);
  filter = korvex_base::text::trim(filter);
  std::string list = "[";
  std::size_t total = 0;
  for (const FakeObject& o : objects) {
    // Class and filter are tested before total is raised, so total counts just the listed objects
    // and also tells whether a comma is due.
    if (o.cls != cls || !contains_ignore_case(o.name, filter)) continue;
    if (total++ > 0) list += ",";
    list += object_json(o, cube);
  }
  return "{\"class\":" + json_string(cls) + ",\"objects\":" + list + "],\"total\":" + std::to_string(total) +
         ",\"cut\":false}";
}

QueryAnswer inspect(const std::vector<FakeObject>& objects, std::string_view rest) {
  // Both the bare name and the path from a listing are accepted: "Cube" and "/Fake/Cube" find the
  // same object. The name must then match exactly, and the error text repeats what was asked,
  // prefix included.
  std::string_view name = rest;
  while (name.substr(0, PATH_PREFIX.size()) == PATH_PREFIX) name.remove_prefix(PATH_PREFIX.size());
  auto found = std::find_if(objects.begin(), objects.end(), [&](const FakeObject& o) { return o.name == name; });
  if (found == objects.end()) return {false, no_live_object(rest)};
  const FakeObject& o = *found;
  ClassFacts facts = facts_of(o.cls);
  std::string fields = "[";
  for (std::size_t i = 0; i < o.fields.size(); ++i) {
    if (i > 0) fields += ",";
    fields += "{\"name\":" + json_string(o.fields[i].name) + ",\"type\":" + json_string(o.fields[i].type) +
              ",\"value\":" + o.fields[i].value + ",\"owner\":" + quoted(o.cls) + "}";
  }
  return {true, "{\"name\":" + json_string(o.name) + ",\"path\":" + json_string(std::string(PATH_PREFIX) + o.name) +
                    ",\"class\":" + quoted(o.cls) + ",\"role\":" + quoted(facts.role) +
                    ",\"parents\":" + std::string(facts.parents) + ",\"at\":" + position_text(o.at) +
                    ",\"fields\":" + fields + "],\"cut\":false}"};
}

// Searches class names and object names. An object whose class already matches is left out of the
// object list, as its class entry stands for it: "cube" reports class FakeCube but not object
// Cube, while "walker_2" matches no class and lists Walker_2. The total counts classes only.
std::string find_object(const std::vector<FakeObject>& objects, std::string_view text, Vec3 cube) {
  std::size_t total = 0;
  std::string classes = classes_json(objects, text, total);
  std::string list = "[";
  std::size_t listed = 0;
  for (const FakeObject& o : objects) {
    if (!contains_ignore_case(o.name, text) || contains_ignore_case(o.cls, text)) continue;
    if (listed++ > 0) list += ",";
    list += object_json(o, cube);
  }
  return "{\"classes\":" + classes + ",\"total\":" + std::to_string(total) + ",\"cut\":false,\"objects\":" + list +
         "],\"objects_cut\":false}";
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      // Where char is signed, a direct conversion to unsigned would extend the sign, hence the
      // step through unsigned char.
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buffer;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Without a precision, to_chars writes the shortest decimal that reads back as the same float,
// whatever the locale: 0.1f gives "0.1" and 100 gives "100". JSON has no infinity or NaN, so those
// become null.
std::string json_number(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc{}) return "null";
  std::string text(buffer, end);
  return text == "-0" ? "-0" : text;
}

bool contains_ignore_case(std::string_view text, std::string_view part) {
  // An empty part matches everything, which is how a query without a filter lists all.
  if (part.empty()) return true;
  return korvex_base::text::to_lower(text).find(korvex_base::text::to_lower(part)) != std::string::npos;
}

// Shortens a query to its first line for the log, without the carriage return of a CRLF ending.
// The cut falls between code points, so a multi-byte character is not split.
std::string query_log_text(std::string_view query) {
  std::string_view line = query.substr(0, query.find('\n'));
  if (line.size() < query.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t chars = 0, i = 0;
  while (i < line.size() && chars < LOG_QUERY_CHARS) {
    korvex_base::utf8::next_code_point(line, i);
    ++chars;
  }
  return std::string(line.substr(0, i));
}

QueryAnswer answer_query(std::string_view query, const Scene& scene, std::string_view game_id) {
  // word and rest are views into the caller's query, which has to stay alive until the answer is
  // built.
  auto [word, rest] = split_word(korvex_base::text::trim(query));
  std::vector<FakeObject> objects = fake_objects(scene);
  if (word == "info") return {true, info_json(game_id)};
  if (word == "classes") return {true, classes_object(objects, rest)};
  if (word == "test") return {false, std::string(TEST_REFUSED)};
  if (word == "objects" || word == "inspect" || word == "find") {
    // These three need an argument, whereas "classes" takes an optional filter and "info" ignores
    // whatever follows it.
    if (rest.empty()) return {false, needs_rest(word)};
    if (word == "objects") return {true, objects_of_class(objects, rest, scene.cube())};
    if (word == "inspect") return inspect(objects, rest);
    return {true, find_object(objects, rest, scene.cube())};
  }
  return {false, unknown_command(word)};
}

}  // namespace korvex_mock_guest
