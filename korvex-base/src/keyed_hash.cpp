// The keyed hash of this process: a SipHash key drawn once from the system's
// random source, and the hashes of maps whose keys come from guests taken
// under it, so that no guest can choose keys that share one bucket.
#include "korvex/base/keyed_hash.hpp"

#include <random>

#include "korvex/base/siphash.hpp"

namespace korvex_base {
namespace {

struct ProcessKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

const ProcessKey& process_key() noexcept {
  static const ProcessKey key = [] {
    std::random_device device;
    auto draw = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
    const std::uint64_t k0 = draw();
    return ProcessKey{k0, draw()};
  }();
  return key;
}

}  // namespace

std::uint64_t process_hash_key0() noexcept { return process_key().k0; }
std::uint64_t process_hash_key1() noexcept { return process_key().k1; }

std::uint64_t keyed_hash_u64(std::uint64_t value) noexcept {
  SipHasher13 hasher(process_key().k0, process_key().k1);
  hasher.update_u64(value);
  return hasher.finish();
}

std::uint64_t keyed_hash_u64x2(std::uint64_t first, std::uint64_t second) noexcept {
  SipHasher13 hasher(process_key().k0, process_key().k1);
  hasher.update_u64(first);
  hasher.update_u64(second);
  return hasher.finish();
}

}  // namespace korvex_base
