// Mapping names private to one test process, so tests may run side by side.
#pragma once

#include <atomic>
#include <string>

#include "korvex/base/system.hpp"

namespace korvex_protocol::testing {

inline std::string unique_name(const std::string& what) {
  static std::atomic<int> counter{0};
  return "Local\\KorvexTest_" + what + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace korvex_protocol::testing
