// Reading a package file's bytes as they came from a hub, before anything is
// kept: every input reads as a package or is refused with a sentence that
// names the download, and a package read twice reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/content/package.hpp"

namespace content = korvex_content::content;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto package = content::read_package_bytes(bytes, "download");
  if (!package) {
    if (!package.error().starts_with("download: ")) std::abort();
    return 0;
  }
  if (package->items.empty()) std::abort();
  auto again = content::read_package_bytes(bytes, "download");
  if (!again || !(*again == *package)) std::abort();
  return 0;
}
