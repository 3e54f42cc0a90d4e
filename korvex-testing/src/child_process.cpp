// The platform-independent half of ChildProcess: moves. The platform files
// (src/posix/, src/win/) give start, wait, kill, the destructor and where the
// running program lies.
#include "korvex/testing/child_process.hpp"

#include <utility>

namespace korvex_testing {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, 0)),
      running_(std::exchange(other.running_, false)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));  // the child held so far ends with it
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, 0);
    running_ = std::exchange(other.running_, false);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

}  // namespace korvex_testing
