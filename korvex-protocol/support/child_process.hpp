// A child process for the protocol's tests, demo and benchmark: start a program
// with arguments, wait for it with a deadline, or kill it. Not part of the
// protocol library (the product reaches processes through korvex-win).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_protocol::support {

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

// The path of a program that lies in the same folder as the running one
// (".exe" added on Windows).
std::string sibling_program(std::string_view name);

}  // namespace korvex_protocol::support
