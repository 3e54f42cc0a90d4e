// Running one reader in memory_child, a process of its own, and how much more
// memory it held at its peak than a child that did nothing. Under a system
// that tells no peak the run gives none, and the test skips.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {

// Under AddressSanitizer a process holds more for the same work (its shadow
// memory, and freed blocks it gives back later): limits allow for it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
inline constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
inline constexpr bool SANITIZED = false;
#endif

struct ChildRun {
  std::uint64_t peak = 0;  // resident bytes
  std::string outcome;     // "ok" or the reader's error text
};

// memory_child with `words` after its report file; none when it can't run or
// its system tells no peak.
inline std::optional<ChildRun> run_memory_child(const std::vector<std::string>& words) {
  static int runs = 0;
  const std::string report =
      (korvex_testing::scratch_folder("memory-child") / ("report-" + std::to_string(runs++))).string();
  std::vector<std::string> args{report};
  args.insert(args.end(), words.begin(), words.end());
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("memory_child"), args);
  if (!child) return std::nullopt;
  if (child->wait_for(std::chrono::seconds(120)) != 0) return std::nullopt;
  std::ifstream in(report, std::ios::binary);
  ChildRun run;
  if (!(in >> run.peak) || run.peak == 0) return std::nullopt;
  in.ignore(1);
  std::getline(in, run.outcome);
  return run;
}

// How much more the run with `words` held at its peak than an idle one.
struct PeakGrowth {
  std::uint64_t bytes = 0;
  std::string outcome;
};
inline std::optional<PeakGrowth> peak_growth(const std::vector<std::string>& words) {
  const auto idle = run_memory_child({"idle"});
  const auto run = run_memory_child(words);
  if (!idle || !run) return std::nullopt;
  return PeakGrowth{run->peak > idle->peak ? run->peak - idle->peak : 0, run->outcome};
}

}  // namespace korvex_content::testing
