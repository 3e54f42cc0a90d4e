// A draft's experience text comes from the project's scripts and from
// scenario packages: any text must read into an experience or an error that
// renders, and what reads must be written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/core/experience/experience.hpp"
#include "korvex/records/record/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_core::experience;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto experience = parse_experience(text);
  if (!experience) {
    if (experience.error().render().empty()) std::abort();
    return 0;
  }
  auto written = experience_to_toml(*experience);
  if (!written) std::abort();
  auto again = parse_experience(*written);
  if (!again) std::abort();
  auto rewritten = experience_to_toml(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
