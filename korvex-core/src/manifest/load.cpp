// Loading a router manifest from its file: the text read as the model's files
// are, then parsed and checked; problems come back under the file's path.
#include "korvex/core/manifest/load.hpp"

#include "korvex/platform/files/text_file.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::manifest {

korvex::Result<RouterManifest, std::string> load_router_manifest(const std::filesystem::path& path) {
  auto text = files::read_text_file(path);
  if (!text) return korvex::Err{std::move(text).error()};
  auto manifest = parse_router_manifest(*text);
  if (!manifest) return korvex::Err{files::content_error(path, manifest.error())};
  return manifest;
}

}  // namespace korvex_core::manifest
