// The router check's summary text, and the stand-in for the router check
// until `router check` lands (the one place to change then).
#include "korvex/cli/router/router_check_summary.hpp"

#include <fmt/format.h>

namespace korvex_cli {

std::string check_summary_text(CheckCounts counts) {
  return fmt::format(fmt::runtime(CHECK_SUMMARY), counts.failed == 0 ? "PASS" : "FAIL", counts.ok, counts.failed);
}

CheckCounts router_check_counts(const std::filesystem::path& /*folder*/,
                                std::span<const std::filesystem::path> /*routers_folders*/) {
  return CheckCounts{};
}

}  // namespace korvex_cli
