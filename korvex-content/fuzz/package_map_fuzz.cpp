// Building a package from members a packager or a zip handed over: each member
// is a name and its bytes, read from the input as a one-byte name length, the
// name, a two-byte content length and the content. Every map builds or is
// refused; a built package's items are sorted, never empty, and each file's
// member name leads back to its member's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"

namespace content = korvex_content::content;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> members;
  while (!input.empty()) {
    const std::size_t name_size = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);
    if (input.size() < name_size + 2) break;
    std::string name(input.substr(0, name_size));
    input.remove_prefix(name_size);
    const std::size_t bytes_size = static_cast<std::uint8_t>(input[0]) | (static_cast<std::uint8_t>(input[1]) << 8);
    input.remove_prefix(2);
    const std::string_view bytes = input.substr(0, bytes_size);
    input.remove_prefix(bytes.size());
    members[std::move(name)] = std::string(bytes);
  }
  auto package = content::parse_package(members);
  if (!package) return 0;
  if (package->items.empty()) std::abort();
  for (std::size_t i = 1; i < package->items.size(); ++i) {
    const auto& before = package->items[i - 1];
    const auto& item = package->items[i];
    if (std::pair(before.kind, before.id) >= std::pair(item.kind, item.id)) std::abort();
  }
  for (const auto& entry : content::digest_entries(*package)) {
    const auto member = members.find(entry.name);
    if (member == members.end()) std::abort();
    if (entry.name != "package.toml" && member->second != entry.bytes) std::abort();
  }
  (void)content::item_counts(*package);
  (void)content::package_needs(*package);
  (void)content::package_routers(*package);
  return 0;
}
