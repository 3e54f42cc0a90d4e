// Waiting with a deadline: polls a condition until it holds or time runs out,
// for tests that watch another thread or process do its part.
#pragma once

#include <chrono>
#include <thread>

namespace korvex_testing {

// Waits until `condition` holds or `limit` passes; whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvex_testing
