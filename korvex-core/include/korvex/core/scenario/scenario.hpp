// The scenario records: which blocks of the installed routers play together,
// the explicit wiring choices, the devices placed in the world and the
// optional Experience laid over them. One scenario file is one `Scenario`:
//
//   auto scenario = Scenario::from_toml(text);   // Result<Scenario, record::Error>
//   auto body = Scenario::to_toml(*scenario);    // Result<std::string, std::string>
//
// How the records are read and written is declared in scenario_record.hpp;
// files, names and folders of scenarios are scenario_files.hpp.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/experience/experience.hpp"
#include "korvex/records/toml/value.hpp"
#include "korvex/result.hpp"

namespace korvex_records::record {
struct Error;
}

namespace korvex_core::scenario {

struct ScenarioInfo {
  std::string name;
  std::string description;
  std::vector<std::string> addons;
  bool operator==(const ScenarioInfo&) const = default;
};

// A screen inside the world that shows a block's game.
struct Screen {
  std::array<float, 3> at{};
  float width = 2.4f;
  float yaw = 0;
  bool operator==(const Screen&) const = default;
};

struct BlockUse {
  std::string use;  // the block id
  std::optional<std::string> instance;
  std::optional<Screen> screen;
  block_settings::SettingValues settings;
  bool operator==(const BlockUse&) const = default;

  // The name under which the block takes part in plans: its instance, else its block id.
  const std::string& instance_name() const { return instance ? *instance : use; }
};

struct WireSpec {
  std::string port;
  std::string from;
  std::string to;
  bool operator==(const WireSpec&) const = default;
};

// A device template's settings as a scenario keeps them: any TOML value
// (nested arrays and tables, date-times), tables held in key order, written
// back as read.
using DeviceSettings = std::map<std::string, korvex_records::toml::Value>;

struct DeviceUse {
  std::string type;  // the device template
  std::array<float, 3> at{};
  DeviceSettings settings;

  DeviceUse() = default;
  DeviceUse(std::string type_name, std::array<float, 3> where, DeviceSettings values = {})
      : type(std::move(type_name)), at(where), settings(std::move(values)) {}
  DeviceUse(const DeviceUse& other);
  DeviceUse& operator=(const DeviceUse& other);
  DeviceUse(DeviceUse&&) noexcept = default;
  DeviceUse& operator=(DeviceUse&&) noexcept = default;
  // Settings compare as TOML values (korvex_records::toml::same_value).
  bool operator==(const DeviceUse& other) const;
};

struct Scenario {
  ScenarioInfo scenario;
  std::optional<experience::Experience> experience;
  std::vector<BlockUse> block;
  std::vector<WireSpec> wire;
  std::vector<DeviceUse> device;
  bool operator==(const Scenario&) const = default;

  // Reads a whole scenario file's text, checking shape and types only; the
  // error carries its place, key path and the text.
  static korvex::Result<Scenario, korvex_records::record::Error> from_toml(std::string_view text);
  // The scenario as TOML in the writer's compact layout, without the file's
  // header line; or why the TOML writer refused a value.
  static korvex::Result<std::string, std::string> to_toml(const Scenario& scenario);
};

}  // namespace korvex_core::scenario
