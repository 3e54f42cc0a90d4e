// package.toml comes inside packages from anyone: reading any text ends in a
// record or an error, and a record that reads is written to a text that reads
// back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/content/package_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_content::content::PackageToml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = PackageToml::from_toml(text);
  if (!read) {
    (void)read.error().render();
    return 0;
  }
  auto again = PackageToml::from_toml(read->to_toml());
  if (!again || *again != *read) std::abort();
  return 0;
}
