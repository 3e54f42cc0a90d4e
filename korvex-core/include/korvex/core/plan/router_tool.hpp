// What the command-line tool's router commands ask of one router and its
// plans: a planned block by instance, the default values of the router's
// block settings (which fill a launch recipe's {setting.<id>} before a test
// start), whether a block's docs file is there, and where each port an
// instance receives comes from.
//
//   auto defaults = plan::collect_setting_defaults(manifest);   // id -> text
//   for (const std::string& text : plan::port_source_text(plan.wiring.lines, "npcs")) ...
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/scenario/wiring.hpp"

namespace korvex_core::plan {

inline constexpr std::string_view DOCS_NOT_FOUND = "block `{}`: docs file `{}` not found";

// The plan's first block entry whose instance name is `instance`, byte for byte.
const PlannedBlock* find_plan_block(const WorldPlan& plan, std::string_view instance);

// Every block setting's default as text (setting_value_text), else its first
// choice; a setting with neither is left out. A later id wins.
block_settings::SettingTexts collect_setting_defaults(const manifest::RouterManifest& manifest);

// None when the block has no docs or its docs name an existing file (joined
// to the router's folder; an absolute path stands for itself), else
// "block `{}`: docs file `{}` not found".
std::optional<std::string> check_block_docs(const std::filesystem::path& router_folder,
                                            const manifest::BlockManifest& block);

// "{port} from {source}" for each line that brings `instance` a port, in line
// order: the source is "the Collision Hub" or "Korvex" when the system gives
// the port, else "{instance} ({port as the giver declares it})".
std::vector<std::string> port_source_text(const std::vector<scenario::WiringLine>& lines, std::string_view instance);

}  // namespace korvex_core::plan
