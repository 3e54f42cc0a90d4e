// Work copies. A router's folder is read as any folder that is packed or sent
// (content/folder_files.hpp): plain files inside it only, links refused.
#include "korvex/content/proposal/work_copy.hpp"

#include <system_error>
#include <utility>

#include "korvex/content/content/folder_files.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/registry/load_routers_folders.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::proposal {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

std::string error_text(const std::error_code& error) {
  return files::os_error_text(static_cast<std::uint32_t>(error.value()));
}

}  // namespace

korvex::Result<RouterFiles, std::string> read_folder_files(const fs::path& folder) {
  return content::read_folder_files(folder);
}

// The same join is_router_path tests with, so a path that doesn't stay inside the folder comes
// back as an error, not as a target.
korvex::Result<fs::path, std::string> router_file_path(const fs::path& folder, std::string_view path) {
  return files::join_relative(folder, path);
}

// Each path goes through router_file_path before anything is made for it, so a refused one creates
// no folder. The first failure ends the loop, and files written before it stay on disk.
korvex::Result<void, std::string> write_router_files(const fs::path& folder, const RouterFiles& router_files) {
  for (const auto& [path, bytes] : router_files) {
    auto target = router_file_path(folder, path);
    if (!target) return korvex::Err{std::move(target).error()};
    std::error_code error;
    fs::create_directories(target->parent_path(), error);
    if (error) return korvex::Err{error_text(error)};
    auto written = files::write_whole(*target, bytes);
    if (!written) return korvex::Err{format("{}: {}", files::path_text(*target), written.error())};
  }
  return korvex::ok();
}

// The source, a package file or an installed router's id, is read whole into router_files before
// the work folder is made, so a source that can't be read leaves no folder behind.
korvex::Result<std::string, std::string> get_work_copy(std::string_view source,
                                                       std::span<const fs::path> routers_folders,
                                                       const fs::path& work_folder) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone also counts as taken.
  // An existing empty folder is refused too.
  if (fs::exists(fs::symlink_status(work_folder, error))) {
    return korvex::Err{format(WORK_FOLDER_EXISTS, files::path_text(work_folder))};
  }
  RouterFiles router_files;
  if (source.ends_with(PACKAGE_SUFFIX)) {
    auto package = content::read_package_files(files::path_from_utf8(source));
    if (!package) return korvex::Err{std::move(package).error()};
    const content::PackageItem* router = nullptr;
    // The first router item is used and later ones are ignored. The pointer looks into `package`,
    // which ends with this block, so the files are copied out below.
    for (const content::PackageItem& item : package->items) {
      if (item.kind == content::ItemKind::router) {
        router = &item;
        break;
      }
    }
    if (router == nullptr) return korvex::Err{format(HOLDS_NO_ROUTER, source)};
    router_files = router->files;
  } else {
    auto registry = korvex_core::registry::load_routers_folders(routers_folders);
    if (!registry) return korvex::Err{std::move(registry).error()};
    const auto folder = registry->folders.find(std::string(source));
    if (folder == registry->folders.end()) return korvex::Err{format(NO_INSTALLED_ROUTER, source)};
    auto read = read_folder_files(folder->second);
    if (!read) return korvex::Err{std::move(read).error()};
    router_files = std::move(*read);
  }
  fs::create_directories(work_folder, error);
  if (error) return korvex::Err{error_text(error)};
  auto written = write_router_files(work_folder, router_files);
  if (!written) return korvex::Err{std::move(written).error()};
  // The manifest is loaded from the written copy, so one that can't be loaded fails here with the
  // files already in place.
  auto manifest = korvex_core::manifest::load_router_manifest(work_folder / "router.toml");
  if (!manifest) return korvex::Err{std::move(manifest).error()};
  return format(WORK_COPY_MADE, manifest->router.name, manifest->router.version, router_files.size(),
                files::path_text(work_folder));
}

// The ids are views into the strings behind `names` and last only as long as those do. One comes
// out per matching name, repeats included: `routers/hd/router.toml` and `routers/hd/a.dds` give
// `hd` twice.
std::vector<std::string_view> routers_in_package(std::span<const std::string> names) {
  static constexpr std::string_view ROUTERS = "routers/";
  std::vector<std::string_view> ids;
  for (std::string_view name : names) {
    if (!name.starts_with(ROUTERS)) continue;
    const std::string_view rest = name.substr(ROUTERS.size());
    const std::size_t slash = rest.find('/');
    // A name such as `routers/notes.txt` has no second slash, so it lies directly under the folder
    // and gives no id.
    if (slash != std::string_view::npos) ids.push_back(rest.substr(0, slash));
  }
  return ids;
}

}  // namespace korvex_content::proposal
