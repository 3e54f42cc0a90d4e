// The router check's verdict on a work folder as one summary text, the form a
// proposal carries: "PASS (3 ok, 0 failed)", "FAIL (2 ok, 1 failed)". Notes
// count in neither number.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korvex_cli {

inline constexpr std::string_view CHECK_SUMMARY = "{} ({} ok, {} failed)";

struct CheckCounts {
  std::size_t ok = 0;
  std::size_t failed = 0;
};

// "PASS" when no line failed, else "FAIL", with the two counts.
std::string check_summary_text(CheckCounts counts);

// The counts of the router check of `folder` against the routers of
// `routers_folders`. The router check (`router check`) hasn't landed yet: until
// it does, this is the one place that stands in for it, and it gives the
// counts of a report without lines (which passes: 0 ok, 0 failed).
CheckCounts router_check_counts(const std::filesystem::path& folder,
                                std::span<const std::filesystem::path> routers_folders);

}  // namespace korvex_cli
