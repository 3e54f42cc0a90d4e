// The platform-independent half of SharedMemory: moves. The platform files
// (src/posix/, src/win/) give create, open and close.
#include "korvex/protocol/shm.hpp"

#include <utility>

namespace korvex_protocol {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, NO_HANDLE)),
      view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      creator_(std::exchange(other.creator_, false)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    view_ = std::exchange(other.view_, nullptr);
    size_ = std::exchange(other.size_, 0);
    creator_ = std::exchange(other.creator_, false);
  }
  return *this;
}

}  // namespace korvex_protocol
