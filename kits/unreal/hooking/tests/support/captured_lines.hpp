// The kit's lines caught for a test: while a CapturedLines lives, every line
// the hooking and capture parts write lands in it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/unreal/hooking/log_line.hpp"

namespace korvex_unreal::testing {

class CapturedLines {
 public:
  CapturedLines() {
    std::lock_guard guard(mutex());
    store().clear();
    set_line_sink(&keep);
  }
  ~CapturedLines() { set_line_sink(nullptr); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::vector<std::string> take() {
    std::lock_guard guard(mutex());
    return std::exchange(store(), {});
  }
  std::size_t count(std::string_view line) {
    std::lock_guard guard(mutex());
    std::size_t n = 0;
    for (const auto& kept : store()) n += kept == line;
    return n;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void keep(std::string_view line) {
    std::lock_guard guard(mutex());
    store().emplace_back(line);
  }
};

}  // namespace korvex_unreal::testing
