// Gathering a scenario and what it needs into a package's members, then
// reading them as any package is read.
#include "korvex/content/content/scenario_package.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;
using Members = std::map<std::string, std::string>;

namespace {

// Nothing in the scenario feeds this value, so packaging an edited scenario again gives a package
// with the same version.
constexpr std::string_view SCENARIO_VERSION = "1.0.0";

// Puts each file of the folder under the prefix: key `init.lua` with prefix `addons/x` becomes
// member `addons/x/init.lua`. A key already among the members is overwritten. The budget comes by
// reference, so the caller's one allowance runs on from folder to folder.
korvex::Result<void, std::string> add_folder(Members& members, std::string_view prefix, const fs::path& folder,
                                             std::uint64_t& budget) {
  auto read = read_folder_files(folder, budget);
  if (!read) return korvex::Err{std::move(read).error()};
  for (auto& [key, bytes] : *read) members.insert_or_assign(format("{}/{}", prefix, key), std::move(bytes));
  return korvex::ok();
}

}  // namespace

std::string thumbnail_name(std::string_view scenario_file_name) { return scenario_picture_name(scenario_file_name); }

// Stops at the first thing the scenario needs and can't get, returning that error and no partial
// package. Only the cover picture may be missing. The `thumbnail` passed in is a fallback: a
// picture that reads from beside the scenario replaces it.
korvex::Result<Package, std::string> package_scenario(const fs::path& scenario_file, const ContentDirs& dirs,
                                                      std::string_view author, std::optional<std::string> thumbnail) {
  // One allowance shared by the scenario, its cover, the addons, the routers and the devices, not
  // one for each.
  std::uint64_t budget = PACKAGE_SIZE_CAP;
  auto bytes = read_packed_file(scenario_file, budget);
  if (!bytes) return korvex::Err{std::move(bytes).error()};
  // Parsing works on a converted copy; the member stored below gets the bytes as read. It has to
  // come first, as storing them moves them away.
  auto scenario = korvex_core::scenario::parse_scenario(korvex_base::utf8::lossy(*bytes));
  if (!scenario) return korvex::Err{std::move(scenario).error()};

  const std::string file_name = scenario_file.has_filename() ? files::path_text(scenario_file.filename()) : "";
  const std::string stem(scenario_stem(file_name));
  Members members;
  members.insert_or_assign(format("scenarios/{}", file_name), std::move(*bytes));

  const std::string cover_name = thumbnail_name(file_name);
  if (auto cover = files::join_name(scenario_file.parent_path(), cover_name)) {
    // Tried on a copy of the budget, taken over only on success, so a cover that fails to read
    // costs the addons and routers nothing.
    std::uint64_t left = budget;
    if (auto picture = read_packed_file(*cover, left)) {
      budget = left;
      // Copied before the move below empties it: the same picture goes in under `scenarios/` and
      // again as `thumbnail.png`.
      thumbnail = *picture;
      members.insert_or_assign(format("scenarios/{}", cover_name), std::move(*picture));
    }
  }

  for (const std::string& addon : scenario->scenario.addons) {
    auto folder = files::join_name(dirs.addons, addon);
    std::error_code error;
    // With the error code, a look that fails doesn't throw; it counts as not installed, as does a
    // name that can't be joined to the addons folder.
    if (!folder || !fs::is_regular_file(*folder / "init.lua", error)) {
      return korvex::Err{format(ADDON_NOT_INSTALLED, addon)};
    }
    if (auto added = add_folder(members, format("addons/{}", addon), *folder, budget); !added) {
      return korvex::Err{std::move(added).error()};
    }
  }

  const auto routers = installed_routers_or_empty(dirs);
  // A set, so blocks using routers b, a, b have two folders read, a then b, and a shared router is
  // packed once.
  std::set<std::string> router_ids;
  for (const auto& block : scenario->block) {
    const auto* router = korvex_core::registry::find_router_of_block(routers, block.use);
    if (!router) return korvex::Err{format(NO_ROUTER_FOR_BLOCK, block.use)};
    // Skipped before its id is collected, so a builtin router is never asked for a folder below.
    if (router->link.protocol == korvex_core::manifest::Protocol::builtin) continue;
    router_ids.insert(router->id);
  }
  for (const std::string& id : router_ids) {
    const auto folder = korvex_core::registry::router_folder_of(routers, id);
    if (!folder) return korvex::Err{format(ROUTER_HAS_NO_FOLDER, id)};
    if (auto added = add_folder(members, format("routers/{}", id), *folder, budget); !added) {
      return korvex::Err{std::move(added).error()};
    }
  }

  std::set<std::string> device_types;
  for (const auto& device : scenario->device) device_types.insert(device.type);
  for (const std::string& type : device_types) {
    auto path = files::join_name(dirs.devices, format("{}.lua", type));
    if (!path) return korvex::Err{std::move(path).error()};
    auto device = read_packed_file(*path, budget);
    if (!device) return korvex::Err{std::move(device).error()};
    members.insert_or_assign(format("devices/{}.lua", type), std::move(*device));
  }

  PackageToml toml;
  PackageInfo& info = toml.package;
  // The file's stem serves as the id only where it is a valid one; otherwise the shared constant
  // stands in, and such packages have the same id.
  info.id = is_valid_package_id(stem) ? stem : std::string(SCENARIO_PACKAGE_ID);
  const auto& experience = scenario->experience;
  // A missing experience or a blank title falls back to the scenario's own name.
  info.name =
      experience && !korvex_records::text::is_blank(experience->title) ? experience->title : scenario->scenario.name;
  info.version = SCENARIO_VERSION;
  info.author = author;
  info.description = scenario->scenario.description;
  members.insert_or_assign("package.toml", toml.to_toml());
  if (thumbnail) members.insert_or_assign("thumbnail.png", std::move(*thumbnail));
  auto package = parse_package(std::move(members));
  if (!package) return package;
  // Judged on the finished package, so it comes after `package.toml` and the thumbnail, which were
  // added without drawing on the budget.
  if (auto fits = check_package_limits(*package); !fits) return korvex::Err{std::move(fits).error()};
  return package;
}

}  // namespace korvex_content::content
