// GuardedAccess on POSIX systems (see guarded_access.hpp): a scope on the
// thread's stack of guarded ranges, which the SIGBUS handler of
// src/posix/guarded_access_posix.cpp walks to decide whether a fault is its
// own. Entering and leaving a scope are inline (a few stores and one
// thread-local pointer), so that a guarded ring read costs next to nothing.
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
  std::uint8_t* begin;
  std::uint64_t size;  // the view's size; the handler takes it up to whole pages
  GuardFrame* outer;
  volatile int broken;  // set by the handler
};

namespace guard_detail {
// The thread's innermost scope. Initial-exec: the handler's read of it never
// allocates, even in a library loaded after the thread started.
extern constinit thread_local GuardFrame* innermost __attribute__((tls_model("initial-exec")));
// Puts the handler in place, once per process; every mapping is made after it
// (SharedMemory's platform file calls it), so a scope needs no check of its own.
void install() noexcept;
}  // namespace guard_detail

class GuardedAccess {
 public:
  // Guards the whole of `memory`'s view; a closed mapping (or none) guards nothing.
  explicit GuardedAccess(const SharedMemory& memory) noexcept : GuardedAccess(&memory) {}
  explicit GuardedAccess(const SharedMemory* memory) noexcept
      : memory_(memory),
        frame_{memory != nullptr ? memory->data() : nullptr, memory != nullptr ? memory->size() : 0,
               guard_detail::innermost, 0} {
    if (frame_.begin == nullptr) return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard_detail::innermost = &frame_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  // Leaves the thread's stack; a break is kept in the mapping.
  ~GuardedAccess() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (frame_.begin != nullptr) guard_detail::innermost = frame_.outer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (frame_.broken != 0) memory_->mark_broken();
  }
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
