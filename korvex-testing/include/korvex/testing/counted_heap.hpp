// What a program holds on the C++ heap: a program that links the object
// library korvex_testing_counted_heap has its operator new and delete
// replaced by ones that count the bytes held now and the most held since the
// last reset. Memory that C code takes with malloc (a Lua state's allocator,
// for one) is not counted, so a test can tell what the host keeps apart from
// what a script's own state holds under its limit.
//
//   korvex_testing::counted_heap::reset_peak();
//   const std::size_t before = korvex_testing::counted_heap::live_bytes();
//   run();
//   EXPECT_LT(korvex_testing::counted_heap::peak_bytes() - before, 4u << 20);
#pragma once

#include <cstddef>

namespace korvex_testing::counted_heap {

// Bytes held through operator new now.
std::size_t live_bytes() noexcept;
// The most bytes held at once since the last reset_peak (or the start).
std::size_t peak_bytes() noexcept;
// Starts the peak again from what is held now.
void reset_peak() noexcept;

}  // namespace korvex_testing::counted_heap
