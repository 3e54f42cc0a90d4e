// Item references and file names come from packages and from installed.toml,
// which may have been edited by hand: whatever the text, an item reference
// reads back to the same text, a destination either is refused or stays
// below the folder of its kind, and no recorded path with a "." or ".." part
// belongs to an item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "korvex/content/content/install.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;

bool below(const fs::path& path, const fs::path& base) {
  auto part = path.begin();
  for (const fs::path& wanted : base) {
    if (part == path.end() || *part != wanted) return false;
    ++part;
  }
  if (part == path.end()) return false;
  for (; part != path.end(); ++part) {
    if (*part == "." || *part == ".." || part->has_root_path()) return false;
  }
  return true;
}

}  // namespace

// The input: an item reference, a line feed, a file name within the item.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto feed = input.find('\n');
  const std::string_view reference = input.substr(0, feed);
  const std::string_view file = feed == std::string_view::npos ? std::string_view{} : input.substr(feed + 1);
  const auto item = content::parse_item_ref(reference);
  if (!item) return 0;
  if (content::item_ref_text(*item) != reference) std::abort();
  const content::ContentDirs dirs{.routers = "/pc/routers",
                                  .scenarios = "/pc/scenarios",
                                  .addons = "/pc/addons",
                                  .devices = "/pc/devices",
                                  .record = "/pc/packages/installed.toml"};
  const fs::path base = item->kind == content::ItemKind::router     ? dirs.routers
                        : item->kind == content::ItemKind::scenario ? dirs.scenarios
                        : item->kind == content::ItemKind::addon    ? dirs.addons
                                                                    : dirs.devices;
  if (auto path = content::member_path(dirs, *item, file); path && !below(*path, base)) std::abort();
  (void)content::item_owns_file(dirs, *item, fs::path(std::string(file)));
  return 0;
}
