// GuardedAccess on Windows (see guarded_access.hpp): a section keeps its size
// for as long as any view of it is mapped, so there is nothing to guard and
// the scope is empty.
#pragma once

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

class GuardedAccess {
 public:
  explicit GuardedAccess(const SharedMemory&) noexcept {}
  explicit GuardedAccess(const SharedMemory*) noexcept {}
  GuardedAccess(const GuardedAccess&) = delete;
  GuardedAccess& operator=(const GuardedAccess&) = delete;

  bool broken() const noexcept { return false; }
  korvex::Result<void, ProtocolError> intact() const { return korvex::ok(); }
};

}  // namespace korvex_protocol
