// `game diff OLD NEW [--router FOLDER] [--all]`: two object dumps read and
// compared, eight sections printed, then the router's names checked against
// the new dump.
#include <filesystem>

#include <fmt/format.h>

#include "korvex/cli/game/game_command.hpp"
#include "korvex/tooling/dump/dump_diff.hpp"
#include "korvex/tooling/dump/router_names.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {
namespace {

namespace dump = korvex_tooling::dump;
namespace files = korvex_platform::files;

constexpr std::string_view NEEDS_TWO_DUMPS = "game diff needs two dumps: OLD NEW";
constexpr std::string_view ROUTER_NEEDS_FOLDER = "--router needs a folder";
constexpr std::string_view NO_CHANGES = "no changes in classes, fields, functions or assets\n";
// Lines printed per section without `--all`: a section of 30 prints 12 and then "... 18 more
// (--all)".
constexpr std::size_t SECTION_LIMIT = 12;

// One section: nothing when empty, else its title and count, the first
// `limit` lines and how many more there are.
void print_diff_section(std::ostream& out, std::size_t limit, std::string_view title,
                        const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  out << fmt::format("{} ({}):\n", title, lines.size());
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) out << "  " << lines[i] << "\n";
  if (lines.size() > limit) out << fmt::format("  ... {} more (--all)\n", lines.size() - limit);
}

// Makes one line per item, in the same order, so each kind of change needs only its own small
// formatter and shares `print_diff_section`.
template <class Item, class Line>
std::vector<std::string> lines_of(const std::vector<Item>& items, Line line) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const Item& item : items) lines.push_back(line(item));
  return lines;
}

// Only reading the file can fail here, and the error names the path as the user typed it. The
// parser hands back a dump, not a result, so its outcome is wrapped in Ok unconditionally.
korvex::Result<dump::ObjectDump, std::string> read_dump(const std::string& written) {
  auto text = files::read_text(files::path_from_utf8(written));
  if (!text) return failure(fmt::format("{}: {}", written, text.error()));
  return korvex::Ok{dump::parse_object_dump(*text)};
}

// Prints the sections in a fixed order: renames and moves first, then what was removed, then what
// was added. Fields are written with a dot ("Door.Speed -> MaxSpeed") and functions with a colon
// ("Door:Open -> Unlock"). Removed and added classes are lines already and need no formatter.
void print_diff(std::ostream& out, const dump::DumpDiff& diff, std::size_t limit) {
  print_diff_section(out, limit, "classes renamed", lines_of(diff.classes_renamed, [](const dump::ClassRenamed& r) {
                       return fmt::format("{} -> {} ({})", r.old_name, r.new_name, r.reason);
                     }));
  print_diff_section(out, limit, "classes moved", lines_of(diff.classes_moved, [](const dump::ClassMoved& m) {
                       return fmt::format("{}: {} -> {}", m.name, m.old_path, m.new_path);
                     }));
  print_diff_section(out, limit, "maps and assets moved", lines_of(diff.assets_moved, [](const dump::AssetMoved& m) {
                       return fmt::format("{} -> {}", m.old_path, m.new_path);
                     }));
  print_diff_section(out, limit, "fields renamed", lines_of(diff.fields_renamed, [](const dump::FieldRenamed& r) {
                       return fmt::format("{}.{} -> {} ({})", r.label, r.old_name, r.new_name, r.kind);
                     }));
  print_diff_section(out, limit, "functions renamed",
                     lines_of(diff.functions_renamed, [](const dump::FunctionRenamed& r) {
                       return fmt::format("{}:{} -> {}", r.label, r.old_name, r.new_name);
                     }));
  print_diff_section(out, limit, "classes removed", diff.classes_removed);
  print_diff_section(out, limit, "fields removed", lines_of(diff.fields_removed, [](const dump::Member& m) {
                       return fmt::format("{}.{}", m.label, m.name);
                     }));
  print_diff_section(out, limit, "classes added", diff.classes_added);
  // Empty sections print nothing, so without this line two equal dumps would give no output at
  // all.
  if (diff.is_empty()) out << NO_CHANGES;
}

// Names that are missing from the new build are this check's report, not its failure: the result
// is ok with or without findings. It fails only when router.toml can't be loaded.
CommandResult check_router(std::ostream& out, const std::string& folder_text, const dump::ObjectDump& new_dump,
                           const dump::DumpDiff& diff) {
  const std::filesystem::path folder = files::path_from_utf8(folder_text);
  auto router = korvex_core::manifest::load_router_manifest(folder / "router.toml");
  if (!router) return failure(router.error());
  // The script may be absent: if router.lua can't be read, the check gets an empty text in its
  // place. `script` owns the text that the view passed below points into, so it has to live until
  // the check returns.
  auto script = files::read_text(folder / "router.lua");
  const auto findings =
      dump::check_router_against_dump(*router, script ? std::string_view(*script) : std::string_view(), new_dump, diff);
  if (findings.empty()) {
    out << fmt::format("router `{}`: every name it uses is still in the new build\n", router->router.id);
    return korvex::ok();
  }
  out << fmt::format("router `{}` uses {} name(s) the new build doesn't have:\n", router->router.id, findings.size());
  for (const dump::MissingName& finding : findings) {
    // An empty replacement means that no new name could be offered, so the line points to `game
    // find` instead.
    if (!finding.replacement.empty()) {
      out << fmt::format("  {}: `{}` -> `{}`\n", finding.where, finding.name, finding.replacement);
    } else {
      out << fmt::format("  {}: `{}` is gone (no clear replacement: look with `korvex-cli game find`)\n", finding.where,
                         finding.name);
    }
  }
  return korvex::ok();
}

}  // namespace

CommandResult run_game_diff(Words args, std::ostream& out) {
  std::vector<std::string> dumps;
  bool all = false;
  // Three states: the outer optional empty is no `--router`; the outer set with the inner empty is
  // `--router` as the last word; both set is a folder given.
  std::optional<std::optional<std::string>> router;  // given, and its folder when a word follows
  bool options = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Once an option has been seen this stays true, so the two dumps must come before the first
    // option. That is also what keeps the folder after `--router` out of `dumps`: in `OLD NEW
    // --router mods` the word `mods` is visited on the next turn and matches nothing. A single "-"
    // doesn't start the options.
    options = options || (arg.size() >= 2 && arg.starts_with("--"));
    if (!options) {
      dumps.push_back(arg);
      continue;
    }
    if (arg == "--all") all = true;
    // Only the first `--router` counts. The word after it is looked at but not skipped; the loop
    // still visits it.
    if (arg == "--router" && !router) router = i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  }
  // Checked before any file is opened, so one dump or three give the same short message and no
  // partial output.
  if (dumps.size() != 2) return failure(std::string(NEEDS_TWO_DUMPS));
  auto old_dump = read_dump(dumps[0]);
  if (!old_dump) return failure(old_dump.error());
  auto new_dump = read_dump(dumps[1]);
  if (!new_dump) return failure(new_dump.error());
  const dump::DumpDiff diff = dump::diff_object_dumps(*old_dump, *new_dump);
  // SIZE_MAX lifts the limit, as no section can be longer than that.
  print_diff(out, diff, all ? SIZE_MAX : SECTION_LIMIT);
  if (!router) return korvex::ok();
  // The missing folder is reported only here, after the comparison has been printed, so the user
  // gets the diff even though the command then fails.
  if (!*router) return failure(std::string(ROUTER_NEEDS_FOLDER));
  // Uses the same new dump and diff as the report above, so both halves of the output speak of the
  // same two builds.
  return check_router(out, **router, *new_dump, diff);
}

}  // namespace korvex_cli
