// Packed arrays filled from standard containers through the engine's own
// methods (resize and the elements in place), in one copy.
#pragma once

#include <algorithm>
#include <iterator>

#include "godot/variant.hpp"

namespace korvex_godot {

template <class Packed, class Items>
Packed packed_array(const Items& items) {
  Packed out;
  const auto count = std::size(items);
  out.resize(int64_t(count));
  if (count > 0) std::copy(std::begin(items), std::end(items), out.ptrw());
  return out;
}

}  // namespace korvex_godot
