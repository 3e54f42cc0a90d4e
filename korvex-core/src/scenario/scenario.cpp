// A scenario file's records read from TOML and written back, with the
// declarations of scenario_record.hpp; a device's settings kept as TOML values.
#include "korvex/core/scenario/scenario.hpp"

#include "korvex/core/scenario/scenario_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_core::scenario {

namespace record = korvex_records::record;
namespace toml = korvex_records::toml;

toml::Value kept_setting(const toml::Value& value) {
  if (const toml::Array* from = value.as_array()) {
    toml::Array array;
    for (const toml::Value& item : from->items()) array.push_back(kept_setting(item));
    return toml::Value(std::move(array));
  }
  if (const toml::Table* from = value.as_table()) {
    toml::Table table(toml::TableKind::inline_table);
    for (const toml::Entry* entry : from->sorted_entries()) table.insert(entry->key, kept_setting(entry->value));
    return toml::Value(std::move(table));
  }
  toml::Value plain = record::copy_value(value);
  plain.set_span({});
  return plain;
}

DeviceUse::DeviceUse(const DeviceUse& other) : type(other.type), at(other.at) {
  for (const auto& [key, value] : other.settings) settings.emplace(key, record::copy_value(value));
}

DeviceUse& DeviceUse::operator=(const DeviceUse& other) {
  if (this != &other) *this = DeviceUse(other);
  return *this;
}

bool DeviceUse::operator==(const DeviceUse& other) const {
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

korvex::Result<std::string, std::string> Scenario::to_toml(const Scenario& scenario) {
  return record::to_toml(scenario);
}

}  // namespace korvex_core::scenario
