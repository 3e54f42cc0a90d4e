// SipHash, the keyed 64-bit hash of Aumasson and Bernstein, with the number of
// compression rounds (per 8-byte block) and finalization rounds as parameters.
// SipHash-2-4 is the standard form; the stores' content fingerprints use
// SipHash-1-3 with both keys zero. One implementation serves both.
//
//   std::uint64_t h = siphash13(0, 0, bytes);
//
//   SipHasher<1, 3> hasher(0, 0);     // the same, fed piece by piece
//   hasher.update(first);
//   hasher.update(second);
//   std::uint64_t h = hasher.finish();
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace korvex_base {

template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
  static_assert(CompressionRounds > 0 && FinalizationRounds > 0);

 public:
  SipHasher(std::uint64_t key0, std::uint64_t key1) noexcept
      : v0_(key0 ^ 0x736f6d6570736575ULL),
        v1_(key1 ^ 0x646f72616e646f6dULL),
        v2_(key0 ^ 0x6c7967656e657261ULL),
        v3_(key1 ^ 0x7465646279746573ULL) {}

  void update(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    length_ += size;
    if (tail_size_ > 0) {
      while (size > 0 && tail_size_ < 8) {
        tail_ |= static_cast<std::uint64_t>(*bytes++) << (8 * tail_size_++);
        --size;
      }
      if (tail_size_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
    while (size >= 8) {
      compress(load_le64(bytes));
      bytes += 8;
      size -= 8;
    }
    while (size > 0) {
      tail_ |= static_cast<std::uint64_t>(*bytes++) << (8 * tail_size_++);
      --size;
    }
  }
  void update(std::span<const std::byte> bytes) noexcept { update(bytes.data(), bytes.size()); }
  void update(std::string_view text) noexcept { update(text.data(), text.size()); }
  void update_u8(std::uint8_t value) noexcept { update(&value, 1); }
  void update_u64(std::uint64_t value) noexcept {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    update(bytes, 8);
  }
  void update_f32(float value) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(bytes, 4);
  }

  // The hash of everything fed so far. The hasher is spent afterwards.
  std::uint64_t finish() noexcept {
    const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56);
    compress(last);
    v2_ ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
  }
  void round() noexcept {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }
  void compress(std::uint64_t block) noexcept {
    v3_ ^= block;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= block;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int tail_size_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

inline std::uint64_t siphash13(std::uint64_t key0, std::uint64_t key1, std::span<const std::byte> bytes) noexcept {
  SipHasher13 hasher(key0, key1);
  hasher.update(bytes);
  return hasher.finish();
}

inline std::uint64_t siphash24(std::uint64_t key0, std::uint64_t key1, std::span<const std::byte> bytes) noexcept {
  SipHasher24 hasher(key0, key1);
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace korvex_base
