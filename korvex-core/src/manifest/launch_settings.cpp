// Filling in a launch recipe's `{setting.<id>}` placeholders.
#include "korvex/core/manifest/launch_settings.hpp"

#include "korvex/records/text_format.hpp"

namespace korvex_core::manifest {

using block_settings::SettingTexts;
using korvex_records::format;

namespace {

// Problem texts of the placeholders.
constexpr std::string_view UNCLOSED_PLACEHOLDER = "`{}`: {{setting. without its closing }}";
constexpr std::string_view UNKNOWN_PLACEHOLDER =
    "the launch recipe uses {{setting.{}}}, which no block of the game sets";
constexpr std::string_view PLACEHOLDER_START = "{setting.";

// Copies the text between placeholders and puts each setting's text in its place, in one pass from
// left to right. With `fov` set to `90`, `-fov={setting.fov}` gives `-fov=90`. Other braces, such
// as those of `{game}`, are copied through as they are.
korvex::Result<std::string, std::string> expand_text(const std::string& text, const SettingTexts& texts) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t start = text.find(PLACEHOLDER_START, pos);
    if (start == std::string::npos) {
      out.append(text, pos, std::string::npos);
      return out;
    }
    out.append(text, pos, start - pos);
    std::size_t id_start = start + PLACEHOLDER_START.size();
    std::size_t close = text.find('}', id_start);
    // The message quotes the whole text, since without the closing brace there is no id to name.
    if (close == std::string::npos) return korvex::Err{format(UNCLOSED_PLACEHOLDER, text)};
    std::string id = text.substr(id_start, close - id_start);
    auto found = texts.find(id);
    if (found == texts.end()) return korvex::Err{format(UNKNOWN_PLACEHOLDER, id)};
    out += found->second;
    // The search goes on in the source text, not in `out`, so a setting's text that itself holds
    // `{setting.` isn't expanded again.
    pos = close + 1;
  }
}

}  // namespace

// Fills in a copy and stops at the first text that fails, so the caller gets a fully expanded
// launch or an error.
korvex::Result<Launch, std::string> expand_setting_placeholders(const Launch& launch, const SettingTexts& texts) {
  Launch expanded = launch;
  if (launch.exe) {
    auto exe = expand_text(*launch.exe, texts);
    if (!exe) return korvex::Err{std::move(exe).error()};
    expanded.exe = std::move(*exe);
  }
  std::vector<std::string> args;
  args.reserve(launch.args.size());
  for (const auto& arg : launch.args) {
    auto text = expand_text(arg, texts);
    if (!text) return korvex::Err{std::move(text).error()};
    args.push_back(std::move(*text));
  }
  expanded.args = std::move(args);
  return expanded;
}

// Adds to `ids` without clearing it first.
void declared_setting_ids(const std::vector<BlockManifest>& blocks, std::set<std::string>& ids) {
  for (const auto& block : blocks) {
    for (const auto& setting : block.setting) ids.insert(setting.id);
  }
}

}  // namespace korvex_core::manifest
