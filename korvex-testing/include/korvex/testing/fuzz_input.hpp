// Splits a fuzz input into operations: one byte of operation code, then a
// two-byte little-endian length and that many payload bytes (cut at the end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace korvex_testing::fuzzing {

struct Operation {
  std::uint8_t code;
  std::span<const std::uint8_t> payload;
};

class OperationReader {
 public:
  OperationReader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  bool next(Operation& op) {
    if (rest_.size() < 3) return false;
    op.code = rest_[0];
    std::size_t length = rest_[1] | (std::size_t{rest_[2]} << 8);
    rest_ = rest_.subspan(3);
    if (length > rest_.size()) length = rest_.size();
    op.payload = rest_.subspan(0, length);
    rest_ = rest_.subspan(length);
    return true;
  }

 private:
  std::span<const std::uint8_t> rest_;
};

inline float float_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  float value = 0;
  if (bytes.size() >= (index + 1) * 4) std::memcpy(&value, bytes.data() + index * 4, 4);
  return value;
}

}  // namespace korvex_testing::fuzzing
