// The scenario records: which blocks of the installed routers play together,
// the explicit wiring choices, and the optional Experience laid over them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/experience/experience.hpp"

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

struct Scenario {
  ScenarioInfo scenario;
  std::optional<experience::Experience> experience;
  std::vector<BlockUse> block;
  std::vector<WireSpec> wire;
  bool operator==(const Scenario&) const = default;
};

}  // namespace korvex_core::scenario
