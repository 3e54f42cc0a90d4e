// The SIGBUS guard behind GuardedAccess on POSIX systems.
//
// Each thread keeps its guarded ranges as a list of GuardFrames on its own
// stack, innermost first, reached through one thread-local pointer. The
// process's SIGBUS handler, installed with the first mapping, looks the fault
// address up in the faulting thread's list. When a scope covers it, zero-filled
// private pages replace the scope's whole mapping (MAP_FIXED, so the view's
// address stays valid and munmap still works), every scope over that address
// is marked broken, and the handler returns: the access runs again on the new
// pages and completes. Any other SIGBUS goes to the handler that was there
// before (the sanitizers' or the program's), or ends the process as it would
// have ended without us. The handler makes only async-signal-safe calls.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "korvex/protocol/guarded_access.hpp"

namespace korvex_protocol {

namespace guard_detail {
constinit thread_local GuardFrame* innermost __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace guard_detail

namespace {

using guard_detail::innermost;

struct sigaction earlier {};

void on_sigbus(int signal, siginfo_t* info, void* context);

bool ours_is_current() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_sigbus;
}

// Hands a SIGBUS that no scope of this thread covers to whoever had it before.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    if (earlier.sa_sigaction != nullptr) earlier.sa_sigaction(signal, info, context);
    return;
  }
  if (earlier.sa_handler == SIG_IGN && info != nullptr && info->si_code <= 0) return;  // sent, and ignored
  if (earlier.sa_handler == SIG_DFL || earlier.sa_handler == SIG_IGN) {
    // As without us: the default action. The signal is blocked while this
    // handler runs, so the raised one arrives as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    raise(SIGBUS);
    return;
  }
  earlier.sa_handler(signal);
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  bool recovered = false;
  // Only a fault (si_code > 0) has an address; a SIGBUS sent by kill() is passed on.
  if (info != nullptr && info->si_code > 0) {
    const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
    for (GuardFrame* frame = innermost; frame != nullptr; frame = frame->outer) {
      const std::uint64_t length = round_up_to_pages(frame->size);
      if (address < frame->begin || address >= frame->begin + length) continue;
      // The raw call (no sanitizer's wrapper runs inside the handler), every
      // argument a full register wide.
      const long mapped = syscall(SYS_mmap, reinterpret_cast<long>(frame->begin), static_cast<long>(length),
                                  long{PROT_READ | PROT_WRITE}, long{MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED}, -1L, 0L);
      if (mapped == reinterpret_cast<long>(frame->begin)) {
        frame->broken = 1;
        recovered = true;
      }
    }
  }
  errno = saved_errno;
  if (!recovered) pass_on(signal, info, context);
}

std::mutex install_lock;
std::atomic<bool> installed{false};

// A library that carries the guard can be unloaded: the handler it installed
// goes back to the one before, if nobody has installed another on top since.
struct Uninstall {
  ~Uninstall() {
    if (installed.load() && ours_is_current()) sigaction(SIGBUS, &earlier, nullptr);
  }
} uninstall;

}  // namespace

void guard_detail::install() noexcept {
  if (installed.load(std::memory_order_acquire)) return;
  std::lock_guard lock(install_lock);
  if (installed.load(std::memory_order_relaxed)) return;
  struct sigaction ours {};
  ours.sa_sigaction = on_sigbus;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  // Marked even when refused, so that the call is not made again for every
  // scope; faults then end the process as they would without the guard.
  (void)sigaction(SIGBUS, &ours, &earlier);
  installed.store(true, std::memory_order_release);
}

}  // namespace korvex_protocol
