// THIRD-PARTY-LICENSES.txt: the engine's fixed header and one line per
// outside package the build tool's metadata lists with a source; the metadata
// is the build tool's standard output, captured.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "korvex/cli/release/release.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli {

namespace {

namespace json = korvex_records::json;

// A package's licence field when the metadata names none (13 characters).
constexpr std::string_view NO_LICENSE = "see its files";

// Makes the licence text of a release out of a fixed header and a list drawn from the build tool's
// JSON metadata. build_tool_metadata captures the JSON, and license_list parses it, keeps the
// packages that name a source, and sorts and merges their lines. Metadata that is absent or can't
// be parsed turns into a line saying so in the text, not into an error, so the caller can still
// write its file.
std::string text_or(const json::Value& package, std::string_view key, std::string_view fallback) {
  const json::Value* v = package.find(key);
  return v && v->is_string() ? v->text : std::string(fallback);
}

}  // namespace

std::string_view licenses_header() {
  return "Third-party software in this release of Korvex\n"
         "\n"
         "Godot Engine 4.7.2 (engine/godot.exe): MIT license.\n"
         "Copyright (c) 2014-present Godot Engine contributors. Copyright (c) 2007-2014 Juan Linietsky, Ariel Manzur.\n"
         "Godot's own third-party components: https://godotengine.org/license\n"
         "\n"
         "Debian packages built into Korvex's binaries (name version: license):\n";
}

std::optional<std::string> build_tool_metadata() {
  const std::vector<std::string> args = {"metadata", "--format-version", "1", "--offline"};
  auto run = korvex_platform::process::Child::run_captured(BUILD_TOOL, args, {.out = METADATA_LIMIT, .err = 0});
  if (!run) return std::nullopt;
  return std::move(run->out.bytes);
}

std::string license_list(const std::optional<std::string>& metadata) {
  if (!metadata) return fmt::format("({} metadata didn't run)\n", BUILD_TOOL);
  auto value = json::parse(*metadata);
  if (!value) return fmt::format("({} metadata's output couldn't be read)\n", BUILD_TOOL);
  std::vector<std::string> lines;
  if (const json::Value* packages = value->find("packages"); packages && packages->is_array()) {
    for (const json::Value& package : packages->items) {
      const json::Value* source = package.find("source");
      // A package whose source is absent or null is left out of the list.
      if (!source || !source->is_string()) continue;
      lines.push_back(fmt::format("{} {}: {}", text_or(package, "name", "?"), text_or(package, "version", "?"),
                                  text_or(package, "license", NO_LICENSE)));
    }
  }
  // unique drops only neighbouring equals, so the sort has to come first. Entries alike in name,
  // version and license become one line, while two versions of a package keep one each.
  std::stable_sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  // Newlines go between lines here and the return adds the last, so an empty list still gives one
  // newline.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

}  // namespace korvex_cli
