// A child process for tests, demonstrations and benchmarks: start a program
// with arguments, wait for it with a deadline, or kill it; a child still running
// when its object goes is killed and reaped. Also where the running program
// lies, to find the helper programs built beside it. Not for the product, which
// reaches processes through korvex-platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_testing {

class ChildProcess {
 public:
  static korvex::Result<ChildProcess, std::string> start(const std::string& program,
                                                         const std::vector<std::string>& args);
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running when its object is dropped is killed and reaped.
  ~ChildProcess();

  std::uint32_t pid() const noexcept { return pid_; }
  // Ends the child at once (SIGKILL / TerminateProcess).
  void kill() noexcept;
  // The child's exit code once it has ended, or none when `timeout` passed first.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

 private:
  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = 0;  // the process HANDLE on Windows
  bool running_ = false;
  int exit_code_ = 0;
};

// The folder of the running program.
std::filesystem::path program_folder();

// The file name of the program called `name` (".exe" added on Windows).
std::string program_file_name(std::string_view name);

// The path of the program called `name` that lies in the same folder as the
// running one.
std::string sibling_program(std::string_view name);

}  // namespace korvex_testing
