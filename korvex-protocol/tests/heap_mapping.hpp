// Zeroed, 8-byte aligned memory standing in for a mapping in single-process tests.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex_protocol::testing {

class HeapMapping {
 public:
  explicit HeapMapping(std::uint64_t size) : words_((size + 7) / 8, 0), size_(size) {}
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(words_.data()); }
  std::uint64_t size() const { return size_; }
  template <class T>
  T& as() {
    return *reinterpret_cast<T*>(data());
  }

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t size_;
};

}  // namespace korvex_protocol::testing
