// The router commands' small questions about one router and its plans.
#include "korvex/core/plan/router_tool.hpp"

#include <system_error>

#include "korvex/core/manifest/port.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_core::plan {

using korvex_records::format;

// Answers each question with one linear scan over data already in memory; only the docs check
// looks at the disk. The functions share no state and need no order of calls. The block lookup
// hands out a pointer into the plan's own list, or null, so it holds only while that list is
// unchanged.
const PlannedBlock* find_plan_block(const WorldPlan& plan, std::string_view instance) {
  for (const PlannedBlock& block : plan.blocks) {
    if (block.instance == instance) return &block;
  }
  return nullptr;
}

// Setting ids share one map across the router's blocks, so a later block's value replaces an
// earlier one's. A setting with neither a default nor choices gets no entry.
block_settings::SettingTexts collect_setting_defaults(const manifest::RouterManifest& manifest) {
  block_settings::SettingTexts defaults;
  for (const manifest::BlockManifest& block : manifest.block) {
    for (const block_settings::Setting& setting : block.setting) {
      if (setting.default_value) {
        defaults.insert_or_assign(setting.id, block_settings::setting_value_text(*setting.default_value));
      } else if (!setting.choices.empty()) {
        defaults.insert_or_assign(setting.id, setting.choices.front());
      }
    }
  }
  return defaults;
}

std::optional<std::string> check_block_docs(const std::filesystem::path& router_folder,
                                            const manifest::BlockManifest& block) {
  // No value means there is nothing to report, which covers a block that names no docs.
  if (!block.docs) return std::nullopt;
  const std::filesystem::path docs = korvex_platform::files::path_from_utf8(*block.docs);
  std::error_code error;
  // The error_code overload keeps a failed lookup from throwing; it counts as a missing file.
  if (std::filesystem::is_regular_file(router_folder / docs, error)) return std::nullopt;
  return format(DOCS_NOT_FOUND, block.id, *block.docs);
}

std::vector<std::string> port_source_text(const std::vector<scenario::WiringLine>& lines, std::string_view instance) {
  std::vector<std::string> texts;
  for (const scenario::WiringLine& line : lines) {
    if (line.instance != instance) continue;
    std::string source;
    if (!line.from) {
      // An unwired port still gets a source text, chosen by the port's kind alone.
      source = line.port.kind == manifest::PortKind::collision ? "the Collision Hub" : "Korvex";
    } else {
      source = format("{} ({})", line.from->instance, manifest::format_port(line.from->port));
    }
    texts.push_back(format("{} from {}", manifest::format_port(line.port), source));
  }
  return texts;
}

}  // namespace korvex_core::plan
