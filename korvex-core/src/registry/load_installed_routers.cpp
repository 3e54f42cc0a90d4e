// The installed routers: the routers folder walked for router.toml files
// (each folder once, however many links lead to it), each manifest loaded and
// added to the registry; the first problem stops the load with its path.
#include <set>
#include <system_error>
#include <vector>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/core/registry/router_registry.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ROUTER_FILE = "router.toml";
using files::path_error;

}  // namespace

korvex::Result<RouterRegistry, std::string> load_installed_routers(const fs::path& routers_folder) {
  RouterRegistry registry;
  std::vector<fs::path> stack{routers_folder};
  // Folders already walked, by their resolved path: a link back to a folder
  // that was walked (a cycle, or two links to one folder) is not walked again.
  std::set<fs::path> walked;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    fs::path resolved = fs::canonical(folder, error);
    if (!error && !walked.insert(resolved).second) continue;

    fs::directory_iterator entries(folder, error);
    if (error) return korvex::Err{path_error(folder, error.message())};
    std::vector<fs::path> subfolders;
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
      if (error) break;
      const fs::directory_entry& entry = *it;
      std::error_code entry_error;
      if (entry.is_directory(entry_error)) {
        subfolders.push_back(entry.path());
        continue;
      }
      if (entry_error || entry.path().filename().string() != ROUTER_FILE) continue;
      auto manifest = manifest::load_router_manifest(entry.path());
      if (!manifest) return korvex::Err{std::move(manifest).error()};
      std::string id = manifest->router.id;
      auto added = add_installed_router(registry, std::move(*manifest));
      if (!added) return korvex::Err{path_error(entry.path(), added.error())};
      registry.folders[id] = folder;
    }
    if (error) return korvex::Err{path_error(folder, error.message())};
    // Of the folders found in one folder, the last found is walked first.
    for (auto& subfolder : subfolders) stack.push_back(std::move(subfolder));
  }
  return registry;
}

}  // namespace korvex_core::registry
