// The zip reader on arbitrary bytes: every archive opens or is refused, every
// member reads or is refused, and no member's bytes exceed what it declared
// (the limit keeps memory within the caps whatever the sizes claim).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/archive/zip.hpp"

namespace archive = korvex_content::archive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t LIMIT = 1 << 20;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  archive::MemorySource source(bytes);
  auto zip = archive::ZipReader::open(source);
  if (!zip) return 0;
  for (const archive::ZipEntry& entry : zip->entries()) {
    auto member = zip->read(entry, LIMIT);
    if (member && member->size() != entry.uncompressed_size) std::abort();
  }
  return 0;
}
