// settings.toml may be edited by hand or left by another version: any text
// must read into settings or an error that renders (load_settings then falls
// back), and what reads must be written and read again to equal settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/core/session/settings.hpp"
#include "korvex/records/record/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_core::session;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = Settings::from_toml(text);
  if (!settings) {
    if (settings.error().render().empty()) std::abort();
    return 0;
  }
  auto written = settings_to_toml(*settings);
  if (!written) std::abort();
  auto again = Settings::from_toml(*written);
  if (!again || !(*again == *settings)) std::abort();
  return 0;
}
