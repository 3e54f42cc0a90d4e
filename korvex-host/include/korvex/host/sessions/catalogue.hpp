// The block catalogue of the scenario builder: every block of every
// installed router with its ports, cost, its game's readiness, what it can
// spawn, its content lists read in place, and its settings with their
// choices (a setting's choices_from list adds the items of that content list).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvex_host::sessions {

// One item of a block's content list; the icon is a path with "/" only.
struct ListItem {
  std::string id;
  std::string name;
  std::string icon;
};

// One content list of a block: its items and how many were left off, or why
// it couldn't be read.
struct ContentList {
  std::string what;
  std::vector<ListItem> items;
  std::uint64_t cut = 0;
  std::string problem;  // empty when it was read
};

using SettingDefault = std::variant<bool, double, std::string>;

struct CatalogueSetting {
  std::string id;
  std::string name;
  std::string description;
  std::string kind;  // the kind word
  std::vector<std::string> choices;
  std::vector<std::string> choice_names;
  SettingDefault default_value;  // a choice without a default: the first choice, or empty
  double min = 0;                // the lowest double when the setting has no minimum
  double max = 0;                // the highest double when it has no maximum
};

struct CatalogueBlock {
  std::string id;
  std::string name;
  std::string kind;
  std::string description;
  std::string router;
  std::string router_name;
  std::vector<std::string> needs;
  std::vector<std::string> gives;
  std::vector<std::string> actions;
  double ram_gb = 0;
  std::string status;                               // the game's status word; "Ready" for a builtin router
  std::vector<std::string> spawn;                   // the entity kinds it can spawn
  std::optional<std::vector<ContentList>> content;  // none for a block without lists
  std::vector<CatalogueSetting> settings;
};

// The blocks of the installed routers, by block id (none when the folder doesn't load).
std::vector<CatalogueBlock> list_blocks(std::string_view routers_dir, std::string_view tools_dir);

}  // namespace korvex_host::sessions
