// The platform-independent half of SharedMemory: moves and the broken state.
// The platform files (src/posix/, src/win/) give create, open and close.
#include "korvex/protocol/shm.hpp"

#include <utility>

namespace korvex_protocol {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      handle_(std::exchange(other.handle_, NO_HANDLE)),
      view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      creator_(std::exchange(other.creator_, false)),
      broken_(std::exchange(other.broken_, false)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    view_ = std::exchange(other.view_, nullptr);
    size_ = std::exchange(other.size_, 0);
    creator_ = std::exchange(other.creator_, false);
    broken_ = std::exchange(other.broken_, false);
  }
  return *this;
}

korvex::Result<void, ProtocolError> SharedMemory::intact() const {
  if (broken_) return fail(protocol_error::Shrunk{name_});
  return korvex::ok();
}

}  // namespace korvex_protocol
