// GuardedAccess on POSIX systems (see guarded_access.hpp): a scope on the
// thread's stack of guarded ranges, which the SIGBUS handler of
// src/posix/guarded_access_posix.cpp walks to decide whether a fault is its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

// One guarded range on a thread's stack of scopes; the handler reads and marks it.
struct GuardFrame {
  std::uint8_t* begin = nullptr;
  std::size_t length = 0;  // whole pages
  GuardFrame* outer = nullptr;
  volatile int broken = 0;  // set by the handler
};

class GuardedAccess {
 public:
  // Guards the whole of `memory`'s view; a closed mapping (or none) guards nothing.
  explicit GuardedAccess(const SharedMemory& memory) noexcept : GuardedAccess(&memory) {}
  explicit GuardedAccess(const SharedMemory* memory) noexcept;
  // Leaves the thread's stack; a break is kept in the mapping.
  ~GuardedAccess();
  GuardedAccess(const GuardedAccess&) = delete;
  GuardedAccess& operator=(const GuardedAccess&) = delete;

  // Whether the mapping broke, in this scope or before it.
  bool broken() const noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return frame_.broken != 0 || (memory_ != nullptr && memory_->broken());
  }
  // Ok while not broken; Shrunk with the mapping's name once broken.
  korvex::Result<void, ProtocolError> intact() const {
    if (!broken()) return korvex::ok();
    return fail(protocol_error::Shrunk{memory_->name()});
  }

 private:
  const SharedMemory* memory_;
  GuardFrame frame_;
};

}  // namespace korvex_protocol
