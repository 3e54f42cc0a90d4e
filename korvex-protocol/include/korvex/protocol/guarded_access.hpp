// Guarded access to a peer's mapping. On Linux whoever can open a shared-memory
// object can also cut it short while others have it mapped, and the next read
// of a lost page ends the reader with SIGBUS. Every read or write of bytes a
// peer can resize therefore runs inside a GuardedAccess over that mapping:
//
//   GuardedAccess guard(memory);            // one scope per ring read or copy, not per byte
//   std::memcpy(out, memory.data() + at, n);
//   if (guard.broken()) return fail(protocol_error::Shrunk{memory.name()});
//
// A fault inside the scope's mapping is caught by the process's SIGBUS handler
// (installed with the process's first mapping, chaining to whatever handler came before
// for faults it does not own), which puts zero-filled pages over the whole
// mapping so that the access completes, and marks the scope broken. The
// mapping stays broken (SharedMemory::broken()) and readable until it is
// closed. Scopes nest, per thread: a copy from one mapping into another runs
// inside two. Windows sections cannot shrink; there the scope is empty and
// never broken. The platform's GuardedAccess is chosen by the build
// (include/posix/ or include/win/).
#pragma once

#include <type_traits>
#include <utility>

#include "korvex/protocol/error.hpp"
#include "korvex/protocol/guard_scope.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/result.hpp"

namespace korvex_protocol {

// Runs `access` inside a scope over `memory`: its answer, or Shrunk when the
// mapping was broken before or broke during it (then `access` may have read
// zeros, and its answer is thrown away).
template <class Access>
auto guarded(const SharedMemory& memory, Access&& access)
    -> korvex::Result<std::invoke_result_t<Access&>, ProtocolError> {
  using Value = std::invoke_result_t<Access&>;
  if (memory.broken()) return fail(protocol_error::Shrunk{memory.name()});
  GuardedAccess scope(memory);
  if constexpr (std::is_void_v<Value>) {
    access();
    if (scope.broken()) return fail(protocol_error::Shrunk{memory.name()});
    return korvex::ok();
  } else {
    Value value = access();
    if (scope.broken()) return fail(protocol_error::Shrunk{memory.name()});
    return value;
  }
}

// The same for an access whose failure needs no words: `fallback` when the
// mapping was broken before or broke during it (the sticky state in
// SharedMemory::broken() says why).
template <class T, class Access>
T guarded_or(const SharedMemory& memory, T fallback, Access&& access) noexcept(noexcept(access())) {
  if (memory.broken()) return fallback;
  GuardedAccess scope(memory);
  T value = access();
  return scope.broken() ? fallback : value;
}

// A write, or any access whose answer the caller does not need: a break is
// kept in the mapping's state.
template <class Access>
void run_guarded(const SharedMemory& memory, Access&& access) noexcept(noexcept(access())) {
  if (memory.broken()) return;
  GuardedAccess scope(memory);
  access();
}

}  // namespace korvex_protocol
