// The C++ sample functions: each adds a recognisable amount to its arguments.
#include "samples.hpp"

#include <atomic>

namespace korvex_unreal::samples {
namespace {
// Functions to be hooked or called in tests, whose results show which one ran and with what
// arguments. Each of them adds one to this shared counter, which plain_calls reads; it is never
// reset, so only differences between two readings tell something.
std::atomic<int> calls{0};
}

// With interval 2, flags 3 and an object the result is 1023; without the object it is 23.
std::int32_t present_a(void* object, std::uint32_t interval, std::uint32_t flags) {
  calls.fetch_add(1);
  return static_cast<std::int32_t>(interval * 10 + flags) + (object ? 1000 : 0);
}
std::int32_t present_b(void* object, std::uint32_t interval, std::uint32_t flags) {
  calls.fetch_add(1);
  if (object) {  // a Present to call from inside this one
    // The object must point to a variable that holds a function pointer of this signature.
    const auto again = *static_cast<std::int32_t (**)(void*, std::uint32_t, std::uint32_t)>(object);
    // The null object ends the nesting when the inner call reaches present_b again.
    return again(nullptr, interval, flags) + 1;
  }
  return static_cast<std::int32_t>(interval * 10 + flags);
}
std::int32_t present_c(void* object, std::uint32_t interval, std::uint32_t flags) {
  calls.fetch_add(1);
  return static_cast<std::int32_t>(interval * 10 + flags) + (object ? 3000 : 0);
}
std::int32_t present1_a(void* object, std::uint32_t interval, std::uint32_t flags, const void* parameters) {
  calls.fetch_add(1);
  return static_cast<std::int32_t>(interval * 10 + flags) + (object ? 4000 : 0) + (parameters ? 1 : 0);
}
std::int32_t present1_b(void* object, std::uint32_t interval, std::uint32_t flags, const void* parameters) {
  calls.fetch_add(1);
  return static_cast<std::int32_t>(interval * 10 + flags) + (object ? 5000 : 0) + (parameters ? 1 : 0);
}
int sum_of(int a, int b) {
  calls.fetch_add(1);
  return a + b;
}
int plain_calls() { return calls.load(); }

}  // namespace korvex_unreal::samples
