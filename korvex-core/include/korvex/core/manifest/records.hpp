// The records of `router.toml`: a router (`[router]` with its sub-tables) and
// the blocks it offers (`[[block]]`). Plain values that own their texts; an
// optional field is absent exactly when its key was absent, which is kept
// apart from an empty text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/in_place/content_list.hpp"
#include "korvex/core/manifest/recipe.hpp"
#include "korvex/result.hpp"

namespace korvex_records::record {
struct Error;
}

namespace korvex_core::manifest {

// How the game talks to the host.
enum class Protocol { korvex, builtin };

struct Units {
  std::string length;
  std::string up_axis;
  std::string handedness = "right";
  std::optional<double> health_max;
  bool operator==(const Units&) const = default;
};

struct Link {
  Protocol protocol = Protocol::korvex;
  std::optional<std::string> game_id;
  bool operator==(const Link&) const = default;
};

struct Launch {
  std::optional<std::uint32_t> steam_app;
  std::optional<std::string> exe;
  std::vector<std::string> args;
  bool operator==(const Launch&) const = default;
};

struct AntiCheat {
  std::string name;
  std::string off_mode;
  std::vector<std::string> processes;
  std::vector<std::string> modules;
  bool operator==(const AntiCheat&) const = default;
};

struct Detect {
  std::optional<std::uint32_t> steam_app;
  std::vector<std::string> paths;
  bool operator==(const Detect&) const = default;
};

// The `[router]` table.
struct RouterInfo {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> game_exe;
  std::vector<std::string> tested_builds;
  Units units;
  Link link;
  std::optional<Launch> launch;
  std::optional<AntiCheat> anticheat;
  std::optional<Detect> detect;
  std::optional<setup::Recipe> setup;
  std::vector<std::string> contributors;
  std::optional<std::string> based_on;
  std::optional<std::string> license;
  bool operator==(const RouterInfo&) const = default;
};

struct Cost {
  double ram_gb = 0;
  std::string gpu = "low";
  bool must_stay_awake = false;
  bool operator==(const Cost&) const = default;
};

struct EntityRule {
  std::optional<std::string> class_name;  // the key `class`
  std::optional<std::string> is_a;
  std::string kind;
  std::optional<std::string> name;
  std::optional<std::string> health;
  std::optional<std::string> max_health;
  std::uint32_t team = 0;
  std::optional<std::string> spawn;
  bool operator==(const EntityRule&) const = default;
};

struct Bind {
  std::optional<std::string> map;
  std::optional<std::string> player;
  std::optional<bool> player_follows_camera;  // absent acts as false
  std::optional<bool> hide_game_view;         // absent acts as true
  std::optional<std::string> camera;
  std::optional<std::array<double, 4>> anchor;  // x, y, z, yaw in degrees
  std::vector<EntityRule> entity;
  bool operator==(const Bind&) const = default;
};

// One `[[block]]` table.
struct BlockManifest {
  std::string id;
  std::string name;
  std::string kind;
  std::string description;
  std::vector<std::string> needs;
  std::vector<std::string> gives;
  std::vector<std::string> actions;
  Cost cost;
  std::optional<std::string> docs;
  std::optional<Bind> bind;
  std::vector<in_place::ContentList> content;
  std::vector<block_settings::Setting> setting;
  bool operator==(const BlockManifest&) const = default;
};

// The whole `router.toml`.
struct RouterManifest {
  RouterInfo router;
  std::vector<BlockManifest> block;
  bool operator==(const RouterManifest&) const = default;

  // Reads the records from the text of a `router.toml`, checking shape and
  // types only; the error carries its place, key path and the text.
  static korvex::Result<RouterManifest, korvex_records::record::Error> from_toml(std::string_view text);
};

// The allowed `kind` texts of a block, in this order.
inline constexpr std::array<const char*, 5> BLOCK_KINDS = {"world", "character", "npc_group", "system", "items"};

}  // namespace korvex_core::manifest
