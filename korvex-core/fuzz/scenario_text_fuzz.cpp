// Scenario files come from packages and other people: any text must read
// into a scenario or an error that renders, and what reads must be written
// and read again to the very same text (nothing lost, nothing that the
// writer can't write back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/core/scenario/scenario.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/records/record/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_core::scenario::Scenario;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scenario = Scenario::from_toml(text);
  if (!scenario) {
    if (scenario.error().render().empty()) std::abort();
    return 0;
  }
  auto written = korvex_core::scenario::scenario_to_toml(*scenario);
  if (!written) std::abort();  // everything read is valid UTF-8 with values that have a TOML form
  auto again = korvex_core::scenario::parse_scenario(*written);
  if (!again) std::abort();
  auto rewritten = korvex_core::scenario::scenario_to_toml(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
