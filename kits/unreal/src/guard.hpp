// The kit's panic guard: every export, every Lua function and the link
// thread's body run under it, so no exception reaches the game. A caught
// exception writes "PANIC in {}: {}" (the guarded part's name, the
// exception's text or "?") and the guard returns the given fallback.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include "log.hpp"
#include "texts.hpp"

namespace korvex_unreal {

inline void log_panic(std::string_view where, std::string_view what) { log_fmt(texts::PANIC, where, what); }

template <class F, class R = std::invoke_result_t<F>>
R guarded(std::string_view where, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& error) {
    try {
      log_panic(where, error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      log_panic(where, texts::PANIC_WITHOUT_TEXT);
    } catch (...) {
    }
  }
  return fallback;
}

template <class F>
void guarded_void(std::string_view where, F&& body) noexcept {
  guarded(where, 0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace korvex_unreal
