// JSON Schemas (draft 2020-12) of declared records, built from the same
// declarations the readers use, so a schema always matches what is read:
//
//   record::SchemaGenerator generator;
//   json::Value root = generator.root<RouterManifest>();   // body, "title", "$schema", "$defs"
//   std::string text = record::schema_text(root);           // the fixed layout, ending in "\n"
//
// Records, `Words` enumerations and `Untagged` choices are named kinds: each
// is written once under "$defs" (by its declared name; a second type with the
// same name gets "2" appended, and so on) and referred to everywhere else.
// Texts, booleans, numbers, fixed-size number arrays, lists, maps and
// optional values are written in place. A field is required only when the
// reader needs its key (`required`); its documentation (`.doc`) becomes its
// "description", and `.shows_default()` adds the value a default-made record
// holds (or the field's default function gives) as "default".
//
// schema_text lays a schema document out: two blanks of indentation per
// level, one member or element per line, the members of a schema in the fixed
// order "$id", "$schema", "title", "description", "type", "format",
// "properties", then the rest in byte order, then "$defs" and "definitions";
// the tables of schemas ("properties", "$defs", ...) and plain data
// ("default", "examples", "x-...") in byte order of their keys.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "korvex/records/json/value.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// The meta-schema a schema document names as "$schema".
inline constexpr std::string_view DRAFT_2020_12 = "https://json-schema.org/draft/2020-12/schema";

// A document's text by the layout above, ending with one line feed.
std::string schema_text(const json::Value& document);

namespace schema {

json::Value object();
json::Value array();
json::Value text(std::string_view value);
json::Value null_value();
// Sets `key` of an object (replacing a member of that name) and gives its value.
json::Value& set(json::Value& object, std::string_view key, json::Value value);
json::Value type(std::string_view name);
// The nullable form of a schema: `true` stays, a reference or a combination
// is wrapped in {"anyOf": [S, {"type": "null"}]}, otherwise "type", "const"
// and "enum" admit null.
json::Value nullable(json::Value schema);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_map = false;
template <class T>
inline constexpr bool is_map<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool is_array = false;
template <class T, std::size_t N>
inline constexpr bool is_array<std::array<T, N>> = true;

template <class T>
std::string_view doc_of() {
  if constexpr (Described<T>) {
    if constexpr (requires { Record<T>::doc; }) return Record<T>::doc;
  } else if constexpr (HasWords<T>) {
    if constexpr (requires { Words<T>::doc; }) return Words<T>::doc;
  } else if constexpr (HasUntagged<T>) {
    if constexpr (requires { Untagged<T>::doc; }) return Untagged<T>::doc;
  }
  return {};
}

// A value as the JSON a "default" holds.
template <class T>
json::Value value_json(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return json::Value::make_bool(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return json::Value::make_float(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    return json::Value::make_unsigned(value);
  } else if constexpr (std::is_integral_v<T>) {
    return json::Value::make_integer(value);
  } else if constexpr (is_optional<T>) {
    return value ? value_json(*value) : null_value();
  } else if constexpr (is_vector<T> || is_array<T>) {
    json::Value out = array();
    for (const auto& item : value) out.items.push_back(value_json(item));
    return out;
  } else if constexpr (is_map<T>) {
    json::Value out = object();
    for (const auto& [key, item] : value) set(out, key, value_json(item));
    return out;
  } else if constexpr (HasWords<T>) {
    return text(Codec<T>::word(value));
  } else if constexpr (HasUntagged<T>) {
    return std::visit([](const auto& v) { return value_json(v); }, Untagged<T>::to(value));
  } else if constexpr (Described<T>) {
    json::Value out = object();
    detail::for_each_indexed(Record<T>::fields,
                             [&](const auto& field, auto) { set(out, field.key, value_json(value.*(field.member))); });
    return out;
  } else {
    // A value that may be anything (a TOML value) shows no default of its own.
    return null_value();
  }
}

template <class T>
constexpr std::string_view integer_format() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  return "int64";
}

}  // namespace schema

class SchemaGenerator {
 public:
  // The schema of a value of type T: written in place, or a reference to its
  // definition (built and stored the first time the type is met).
  template <class T>
  json::Value schema_of() {
    using namespace schema;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
      return type("string");
    } else if constexpr (std::is_same_v<T, bool>) {
      return type("boolean");
    } else if constexpr (std::is_floating_point_v<T>) {
      json::Value s = type("number");
      set(s, "format", text(std::is_same_v<T, float> ? "float" : "double"));
      return s;
    } else if constexpr (std::is_integral_v<T>) {
      json::Value s = type("integer");
      set(s, "format", text(integer_format<T>()));
      if constexpr (std::is_unsigned_v<T>) set(s, "minimum", json::Value::make_unsigned(0));
      return s;
    } else if constexpr (is_optional<T>) {
      return nullable(schema_of<typename T::value_type>());
    } else if constexpr (is_vector<T>) {
      json::Value s = type("array");
      set(s, "items", schema_of<typename T::value_type>());
      return s;
    } else if constexpr (is_array<T>) {
      json::Value s = type("array");
      set(s, "items", schema_of<typename T::value_type>());
      set(s, "maxItems", json::Value::make_unsigned(std::tuple_size_v<T>));
      set(s, "minItems", json::Value::make_unsigned(std::tuple_size_v<T>));
      return s;
    } else if constexpr (is_map<T>) {
      json::Value s = type("object");
      set(s, "additionalProperties", schema_of<typename T::mapped_type>());
      return s;
    } else if constexpr (std::is_same_v<T, toml::Value>) {
      return json::Value::make_bool(true);
    } else if constexpr (Described<T>) {
      return reference<T>(Record<T>::name);
    } else if constexpr (HasWords<T>) {
      return reference<T>(Words<T>::name);
    } else if constexpr (HasUntagged<T>) {
      return reference<T>(Untagged<T>::name);
    } else {
      static_assert(sizeof(T) == 0, "no schema for this type");
    }
  }

  // The whole document of root record R.
  template <class R>
  json::Value root() {
    json::Value document = body<R>();
    if (!document.find("title")) schema::set(document, "title", schema::text(Record<R>::name));
    schema::set(document, "$schema", schema::text(DRAFT_2020_12));
    if (!definitions_.empty()) {
      json::Value defs = schema::object();
      for (auto& [name, definition] : definitions_) schema::set(defs, name, std::move(definition));
      schema::set(document, "$defs", std::move(defs));
    }
    return document;
  }

  // The body of a named kind, as "$defs" holds it.
  template <class T>
  json::Value body() {
    using namespace schema;
    json::Value out = object();
    if constexpr (Described<T>) {
      set(out, "type", text("object"));
      set(out, "additionalProperties", json::Value::make_bool(false));
      json::Value properties = object();
      json::Value required = array();
      detail::for_each_indexed(Record<T>::fields, [&](const auto& field, auto) {
        using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
        json::Value s = schema_of<Member>();
        if (!field.documentation.empty()) set(s, "description", text(field.documentation));
        if (field.default_shown) {
          if constexpr (requires { field.make_default(); }) {
            set(s, "default", value_json(static_cast<Member>(field.make_default())));
          } else {
            set(s, "default", value_json(T{}.*(field.member)));
          }
        }
        set(properties, field.key, std::move(s));
        if (field.presence == Presence::required) required.items.push_back(text(field.key));
      });
      if (!properties.members.empty()) set(out, "properties", std::move(properties));
      if (!required.items.empty()) set(out, "required", std::move(required));
    } else if constexpr (HasWords<T>) {
      constexpr auto& words = Words<T>::words;
      auto word_doc = [](std::size_t i) -> std::string_view {
        if constexpr (requires { Words<T>::docs; }) return Words<T>::docs[i];
        return {};
      };
      json::Value alternatives = array();
      json::Value plain = array();
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (word_doc(i).empty()) plain.items.push_back(text(words[i].first));
      }
      if (!plain.items.empty()) {
        json::Value s = type("string");
        set(s, "enum", std::move(plain));
        alternatives.items.push_back(std::move(s));
      }
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (word_doc(i).empty()) continue;
        json::Value s = type("string");
        set(s, "description", text(word_doc(i)));
        set(s, "const", text(words[i].first));
        alternatives.items.push_back(std::move(s));
      }
      set(out, "oneOf", std::move(alternatives));
    } else if constexpr (HasUntagged<T>) {
      json::Value alternatives = array();
      std::apply([&](auto... tag) { (alternatives.items.push_back(schema_of<decltype(tag)>()), ...); },
                 typename Untagged<T>::Alternatives{});
      set(out, "anyOf", std::move(alternatives));
    }
    if (std::string_view doc = doc_of<T>(); !doc.empty()) set(out, "description", text(doc));
    return out;
  }

 private:
  template <class T>
  json::Value reference(std::string_view base) {
    const std::type_info* id = &typeid(T);
    std::string name;
    for (const auto& [type, known] : names_) {
      if (*type == *id) name = known;
    }
    if (name.empty()) {
      name = unused_name(base);
      names_.emplace_back(id, name);
      definitions_.emplace_back(name, json::Value{});  // holds the place while the body is built
      json::Value made = body<T>();
      for (auto& [known, definition] : definitions_) {
        if (known == name) definition = std::move(made);
      }
    }
    json::Value s = schema::object();
    schema::set(s, "$ref", schema::text("#/$defs/" + pointer_segment(name)));
    return s;
  }

  std::string unused_name(std::string_view base) const;
  static std::string pointer_segment(std::string_view name);

  std::vector<std::pair<const std::type_info*, std::string>> names_;
  std::vector<std::pair<std::string, json::Value>> definitions_;
};

}  // namespace korvex_records::record
