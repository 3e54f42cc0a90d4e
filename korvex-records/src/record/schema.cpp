// The schema helpers and the layout of a schema document's text (schema.hpp):
// members of a schema in their fixed order, tables of schemas and plain data
// in byte order, two blanks per level, one member or element per line.
#include "korvex/records/record/schema.hpp"

#include <algorithm>
#include <array>

#include "korvex/records/json/writer.hpp"

namespace korvex_records::record {

namespace schema {

// Builds JSON values that describe schemas, adjusts them, and writes a finished one as indented
// text. The small constructors and the keyed setter make the values, and the null rewrite widens a
// schema that already stands. The writer starts at the root and recurses with a role for each
// value; the role decides how members are ordered and which role their own values get. Name choice
// looks only at the names the generator has recorded, so a chosen name counts as taken once it is
// stored there.
json::Value object() {
  json::Value v;
  v.kind = json::Kind::object;
  return v;
}

json::Value array() {
  json::Value v;
  v.kind = json::Kind::array;
  return v;
}

json::Value text(std::string_view value) { return json::Value::make_string(std::string(value)); }

json::Value null_value() { return json::Value{}; }

// Replaces the value of a key that is there, keeping its position, and otherwise appends, so
// repeated calls never add a key twice. The returned reference points into the object's member
// list; don't rely on it after another member is added.
json::Value& set(json::Value& object, std::string_view key, json::Value value) {
  for (json::Member& member : object.members) {
    if (member.key == key) {
      member.value = std::move(value);
      return member.value;
    }
  }
  object.members.push_back(json::Member{std::string(key), {}, std::move(value)});
  return object.members.back().value;
}

json::Value type(std::string_view name) {
  json::Value s = object();
  set(s, "type", text(name));
  return s;
}

json::Value nullable(json::Value s) {
  // The schema "true" admits every value, null included.
  if (s.kind == json::Kind::boolean && s.boolean) return s;
  // These keywords constrain the value on their own, so a null added to "type" beside them would
  // not be enough. The whole schema becomes one alternative instead: {"$ref": X} turns into
  // {"anyOf": [{"$ref": X}, {"type": "null"}]}. The first hit returns, since the schema has been
  // moved away by then.
  for (std::string_view combined : {"$ref", "allOf", "anyOf", "oneOf", "if"}) {
    if (s.find(combined)) {
      json::Value wrapped = object();
      json::Value alternatives = array();
      alternatives.items.push_back(std::move(s));
      alternatives.items.push_back(type("null"));
      set(wrapped, "anyOf", std::move(alternatives));
      return wrapped;
    }
  }
  const json::Value null_word = text("null");
  // A single type word becomes a list, "string" to ["string", "null"]; a list gains "null" only
  // when it lacks it.
  for (json::Member& member : s.members) {
    if (member.key == "type") {
      if (member.value.is_string()) {
        json::Value types = array();
        types.items.push_back(std::move(member.value));
        types.items.push_back(null_word);
        member.value = std::move(types);
      } else if (member.value.is_array() && std::find(member.value.items.begin(), member.value.items.end(),
                                                      null_word) == member.value.items.end()) {
        member.value.items.push_back(null_word);
      }
    }
  }
  // A value must satisfy the value list as well as the type, so null has to be allowed here too. A
  // "const" holds just one value and is therefore renamed to "enum" in place: {"const": "a"}
  // becomes {"enum": ["a", null]}.
  for (json::Member& member : s.members) {
    if (member.key == "const") {
      json::Value choices = array();
      choices.items.push_back(std::move(member.value));
      choices.items.push_back(null_value());
      member.key = "enum";
      member.value = std::move(choices);
    } else if (member.key == "enum" && member.value.is_array() &&
               std::find(member.value.items.begin(), member.value.items.end(), null_value()) ==
                   member.value.items.end()) {
      member.value.items.push_back(null_value());
    }
  }
  return s;
}

}  // namespace schema

// Tries the base itself, then the base with 2, 3 and so on: with Item and Item2 known, Item gives
// Item3. Nothing is reserved here.
std::string SchemaGenerator::unused_name(std::string_view base) const {
  auto taken = [&](const std::string& name) {
    return std::any_of(names_.begin(), names_.end(), [&](const auto& known) { return known.second == name; });
  };
  std::string name(base);
  for (int n = 2; taken(name); ++n) name = std::string(base) + std::to_string(n);
  return name;
}

// Escapes a name for use as one JSON Pointer segment, where a slash would start a new segment and
// a tilde an escape: a/b~c becomes a~1b~0c. A single pass keeps the tilde written for a slash from
// being escaped again.
std::string SchemaGenerator::pointer_segment(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out.push_back(c);
  }
  return out;
}

namespace {

// The keys of a schema are keywords and are ranked; the keys of a table are free names whose
// values are schemas; data is plain JSON all the way down. Without the split, a property that
// happens to be named "type" would be sorted as the keyword.
enum class Role { schema, table, data };

// The position in this list is the rank in the output, so reordering the entries changes every
// written document that has them.
constexpr std::array<std::string_view, 7> LEADING = {"$id",  "$schema", "title",     "description",
                                                     "type", "format",  "properties"};
constexpr std::array<std::string_view, 2> TRAILING = {"$defs", "definitions"};
constexpr std::array<std::string_view, 5> TABLES = {"properties", "patternProperties", "dependentSchemas", "$defs",
                                                    "definitions"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// The role of a member's value inside a schema.
Role member_role(std::string_view key) {
  if (one_of(TABLES, key)) return Role::table;
  // An object in these places is a value, not a schema, so a key such as "title" inside it gets no
  // special place.
  if (key == "default" || key == "examples" || key.starts_with("x-")) return Role::data;
  return Role::schema;
}

// Ranks run from 0 for "$id" to 6 for "properties", then 7 for keys in neither list, 8 for "$defs"
// and 9 for "definitions".
std::size_t rank_in(std::string_view key) {
  for (std::size_t i = 0; i < LEADING.size(); ++i) {
    if (LEADING[i] == key) return i;
  }
  for (std::size_t i = 0; i < TRAILING.size(); ++i) {
    if (TRAILING[i] == key) return LEADING.size() + 1 + i;
  }
  return LEADING.size();  // the rest, in byte order
}

// The members of an object in the order its role writes them.
std::vector<const json::Member*> ordered(const json::Value& object, Role role) {
  // Sorting pointers leaves the document untouched and copies no values; they hold only while the
  // object stays unchanged.
  std::vector<const json::Member*> members;
  for (const json::Member& member : object.members) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(), [&](const json::Member* a, const json::Member* b) {
    if (role == Role::schema) {
      const std::size_t ra = rank_in(a->key), rb = rank_in(b->key);
      if (ra != rb) return ra < rb;
    }
    return a->key < b->key;
  });
  return members;
}

void indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

// Appends the value with no indentation before it and no comma or line break after it; those
// belong to the caller. The level is that of the line the value starts on, so a closing bracket
// lines up with that line.
void write_value(std::string& out, const json::Value& value, Role role, std::size_t level) {
  switch (value.kind) {
    case json::Kind::null:
    case json::Kind::boolean:
    case json::Kind::integer:
    case json::Kind::floating:
    case json::Kind::string: out += json::to_string(value); return;  // as compact JSON writes them
    case json::Kind::array: {
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        indent(out, level + 1);
        // Elements outside data count as schemas, as those of "anyOf" are; plain strings, as in
        // "required", read the same in either role.
        write_value(out, value.items[i], role == Role::data ? Role::data : Role::schema, level + 1);
        if (i + 1 < value.items.size()) out.push_back(',');
        out.push_back('\n');
      }
      indent(out, level);
      out.push_back(']');
      return;
    }
    case json::Kind::object: {
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      const auto members = ordered(value, role);
      out += "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) {
        indent(out, level + 1);
        json::append_string(out, members[i]->key);
        out += ": ";
        // Stays as it is when the object itself is data, so nothing below a "default" becomes a
        // schema again.
        Role inner = Role::data;
        if (role == Role::schema) inner = member_role(members[i]->key);
        if (role == Role::table) inner = Role::schema;
        write_value(out, members[i]->value, inner, level + 1);
        if (i + 1 < members.size()) out.push_back(',');
        out.push_back('\n');
      }
      indent(out, level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string schema_text(const json::Value& document) {
  std::string out;
  write_value(out, document, Role::schema, 0);
  out.push_back('\n');
  return out;
}

}  // namespace korvex_records::record
