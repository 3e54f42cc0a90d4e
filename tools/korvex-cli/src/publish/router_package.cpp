// A router folder made into a package: every plain file inside the folder
// (links, devices, pipes and sockets refused) under routers/<id>/, a
// package.toml made from the manifest (the name, the version, the signer as
// author and a description of the blocks), read back through the package
// rules and held to what the package reader takes. Nothing is written here;
// `package router` checks, signs and writes the result. Also the judgement of
// a package's routers by their conformance reports.
#include "korvex/cli/publish/package_command.hpp"

#include "korvex/content/content/package_toml.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/proposal/work_copy.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/tooling/conformance/report.hpp"

namespace korvex_cli {

namespace {

namespace content = korvex_content::content;
using korvex_records::format;

constexpr std::string_view NO_NOTES_FILE =
    "no {}: a published router carries its notes so the next developer starts from them";
constexpr std::string_view NO_LICENSE =
    "no `license` in [router]: it's published as CC-BY-4.0 (others may improve it, with credit)";
constexpr std::string_view DESCRIPTION = "Korvex's router for {}: {}.";
constexpr std::string_view NO_BLOCKS = "no blocks yet";
constexpr std::string_view BLOCK_LINE = "\n- **{}**: {}";
constexpr std::string_view PACKAGE_NAME = "{} router";
constexpr std::string_view MEMBER_NAME = "routers/{}/{}";
constexpr std::string_view NOTES_FILES[] = {"notes.md", "MODLOG.md"};
constexpr std::string_view ROUTER_PREFIX = "routers/{}/";

}  // namespace

// Routers are judged from the package's own entries under their prefix, not from the folder on
// disk; folder is passed on for the text of the problem. An empty result means no router had a
// problem to report.
std::vector<std::string> conformance_problems(const content::Package& package, std::string_view folder) {
  namespace conformance = korvex_tooling::conformance;
  std::vector<std::string> names;
  std::vector<conformance::RouterFile> router_files;
  for (const content::DigestEntry& entry : content::digest_entries(package)) {
    names.push_back(entry.name);
    router_files.push_back({entry.name, std::string(entry.bytes)});
  }
  std::vector<std::string> problems;
  std::optional<std::string_view> previous;
  for (std::string_view id : korvex_content::proposal::routers_in_package(names)) {
    // Skips an id equal to the one before it, so a, a, b is judged as a, b. Repeats that don't
    // stand next to each other would be judged again.
    if (previous == id) continue;
    previous = id;
    const auto status = conformance::conformance_status_of_files(router_files, format(ROUTER_PREFIX, id));
    if (auto problem = conformance::conformance_problem_text(id, status, folder)) {
      problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

// With blocks a and b, of which a is described, the text is a sentence ending in "a, b.", a blank
// line and a list entry for both, b's with nothing after the colon. If no block has a description,
// the list is left out.
std::string router_package_description(const korvex_core::manifest::RouterManifest& manifest) {
  std::string names;
  bool described = false;
  for (const auto& block : manifest.block) {
    names += (names.empty() ? "" : ", ") + block.name;
    described = described || !block.description.empty();
  }
  std::string text = format(DESCRIPTION, manifest.router.name, names.empty() ? std::string(NO_BLOCKS) : names);
  if (!described) return text;
  // BLOCK_LINE starts with its own line break, so this one makes the blank line before the list.
  text += '\n';
  for (const auto& block : manifest.block) text += format(BLOCK_LINE, block.name, block.description);
  return text;
}

korvex::Result<RouterPackage, std::string> package_router_folder(const std::filesystem::path& folder,
                                                                 std::string_view author) {
  // Loaded before the other files are read, so a folder without a usable router.toml fails early.
  auto manifest = korvex_core::manifest::load_router_manifest(folder / "router.toml");
  if (!manifest) return korvex::Err{std::move(manifest).error()};
  auto files = korvex_content::proposal::read_folder_files(folder);
  if (!files) return korvex::Err{std::move(files).error()};

  RouterPackage made;
  for (std::string_view name : NOTES_FILES) {
    // A missing notes file or license adds a note and doesn't fail the packaging; run_router
    // prints the notes.
    if (!files->contains(std::string(name))) made.notes.push_back(format(NO_NOTES_FILE, name));
  }
  if (!manifest->router.license) made.notes.emplace_back(NO_LICENSE);

  const std::string& id = manifest->router.id;
  std::map<std::string, std::string> members;
  // For the id abc, notes.md becomes routers/abc/notes.md. The bytes are moved out, so the
  // contents in files can't be relied on after this loop.
  for (auto& [path, bytes] : *files) members.emplace(format(MEMBER_NAME, id, path), std::move(bytes));
  const content::PackageToml toml{.package = {.id = id,
                                              .name = format(PACKAGE_NAME, manifest->router.name),
                                              .version = manifest->router.version,
                                              .author = std::string(author),
                                              .description = router_package_description(*manifest),
                                              .requires_routers = {}}};
  // Stands at the package root, clear of the folder's files, whose names start with routers/: a
  // package.toml inside the folder of abc becomes routers/abc/package.toml and is kept.
  members.insert_or_assign("package.toml", toml.to_toml());
  auto package = content::parse_package(std::move(members));
  if (!package) return korvex::Err{std::move(package).error()};
  // Parsing alone doesn't settle the limits, so they are checked here, before run_router goes on
  // to scan, sign and write.
  if (auto fits = content::check_package_limits(*package); !fits) return korvex::Err{std::move(fits).error()};
  made.package = std::move(*package);
  return made;
}

}  // namespace korvex_cli
