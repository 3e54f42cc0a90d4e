// The block settings in a game's launch recipe: the `{setting.<id>}`
// placeholders of its `exe` and `args`, filled in with the texts of the chosen
// settings, and the setting ids the placeholders may name.
//
//   auto launch = expand_setting_placeholders(*router.launch, game_settings);
//
// Everything here is a pure function of its arguments: no files, no state.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/result.hpp"

namespace korvex_core::manifest {

// Replaces every `{setting.<id>}` of `exe` and `args`; the first problem ends it.
korvex::Result<Launch, std::string> expand_setting_placeholders(const Launch& launch,
                                                                const block_settings::SettingTexts& texts);

// Puts the id of every setting of every block into `ids`.
void declared_setting_ids(const std::vector<BlockManifest>& blocks, std::set<std::string>& ids);

}  // namespace korvex_core::manifest
