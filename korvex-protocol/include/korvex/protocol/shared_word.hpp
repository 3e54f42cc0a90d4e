// Loads, stores and read-modify-writes of words that another process shares.
// Every word in a mapping that both sides touch goes through these, so that
// the ordering each protocol relies on is spelled out where it is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace korvex_protocol::shared {

template <class T>
requires std::is_integral_v<T> T load(const T& word, std::memory_order order = std::memory_order_acquire)
noexcept { return std::atomic_ref<T>(const_cast<T&>(word)).load(order); }

template <class T>
requires std::is_integral_v<T>
void store(T& word, T value, std::memory_order order = std::memory_order_release) noexcept {
  std::atomic_ref<T>(word).store(value, order);
}

template <class T>
requires std::is_integral_v<T> T fetch_add(T& word, T value)
noexcept { return std::atomic_ref<T>(word).fetch_add(value, std::memory_order_acq_rel); }

// Moves the word from `expected` to `desired`; false when it held anything else.
template <class T>
requires std::is_integral_v<T>
bool compare_and_swap(T& word, T expected, T desired) noexcept {
  return std::atomic_ref<T>(word).compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                                                          std::memory_order_acquire);
}

}  // namespace korvex_protocol::shared
