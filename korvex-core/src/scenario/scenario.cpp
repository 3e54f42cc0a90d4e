// A scenario file's records read from TOML and written back, with the
// declarations of scenario_record.hpp; a device's settings kept as TOML values.
#include "korvex/core/scenario/scenario.hpp"

#include <algorithm>

#include "korvex/core/scenario/scenario_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_core::scenario {

namespace record = korvex_records::record;
namespace toml = korvex_records::toml;

// Rebuilds a value in one settled form, at every depth: tables become inline with their keys in
// order, arrays keep the order of their items, and other values are copied with their span reset.
// `{b = 1, a = 2}` comes back as `{a = 2, b = 1}`.
toml::Value kept_setting(const toml::Value& value) {
  if (const toml::Array* from = value.as_array()) {
    toml::Array array;
    array.items().reserve(from->size());
    for (const toml::Value& item : from->items()) array.push_back(kept_setting(item));
    return toml::Value(std::move(array));
  }
  if (const toml::Table* from = value.as_table()) {
    toml::Table table(toml::TableKind::inline_table);
    table.reserve(from->size());
    const auto& entries = from->entries();
    const bool in_order = std::is_sorted(entries.begin(), entries.end(),
                                         [](const toml::Entry& a, const toml::Entry& b) { return a.key < b.key; });
    if (in_order) {
      for (const toml::Entry& entry : entries) table.insert(entry.key, kept_setting(entry.value));
    } else {
      for (const toml::Entry* entry : from->sorted_entries()) table.insert(entry->key, kept_setting(entry->value));
    }
    return toml::Value(std::move(table));
  }
  toml::Value plain = record::copy_value(value);
  plain.set_span({});
  return plain;
}

// Tests only the key order that kept_setting sets up, down through nested arrays and tables; the
// kind of a table and the spans aren't looked at.
bool is_kept_setting(const toml::Value& value) {
  if (const toml::Array* array = value.as_array()) {
    for (const toml::Value& item : array->items()) {
      if (!is_kept_setting(item)) return false;
    }
  } else if (const toml::Table* table = value.as_table()) {
    const auto& entries = table->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0 && !(entries[i - 1].key < entries[i].key)) return false;
      if (!is_kept_setting(entries[i].value)) return false;
    }
  }
  return true;
}

DeviceUse::DeviceUse(const DeviceUse& other) : type(other.type), at(other.at) {
  for (const auto& [key, value] : other.settings) settings.emplace(key, record::copy_value(value));
}

DeviceUse& DeviceUse::operator=(const DeviceUse& other) {
  // The full copy is made before anything here changes, so a copy that throws leaves this object
  // as it was. The temporary must pick a move assignment; otherwise this line would call itself
  // without end.
  if (this != &other) *this = DeviceUse(other);
  return *this;
}

bool DeviceUse::operator==(const DeviceUse& other) const {
  // Equal sizes are checked first so that `theirs` can't run past the end below. Walking both in
  // step relies on equal settings being iterated in the same order.
  if (type != other.type || at != other.at || settings.size() != other.settings.size()) return false;
  auto theirs = other.settings.begin();
  for (const auto& [key, value] : settings) {
    if (key != theirs->first || !toml::same_value(value, theirs->second)) return false;
    ++theirs;
  }
  return true;
}

korvex::Result<Scenario, record::Error> Scenario::from_toml(std::string_view text) {
  return record::from_toml<Scenario>(text);
}

// Gives the records alone; scenario_to_toml puts the header in front for a file.
korvex::Result<std::string, std::string> Scenario::to_toml(const Scenario& scenario) {
  return record::to_toml(scenario);
}

}  // namespace korvex_core::scenario
