// Starts the tests' helper program (korvex_win_child, beside the test program)
// as a second process, and ends and collects it when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvex_win::testing {

class Child {
 public:
  // Starts the helper with `args`; none when it cannot be started.
  static std::unique_ptr<Child> start(const std::vector<std::string>& args);
  virtual ~Child() = default;
  virtual std::uint32_t pid() const = 0;
  // Waits at most `limit` for the child to end; its exit code when it did.
  virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;
};

// The folder of the running test program, and the helper's file name.
std::filesystem::path program_folder();
std::string helper_file_name();

// A fresh empty folder of this test run.
std::filesystem::path scratch_folder(const std::string& name);

// Waits until `condition` holds or `limit` passes; whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvex_win::testing
