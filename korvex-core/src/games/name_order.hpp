// The one order of the lists shown to the player (Steam games, the router
// lines of the games list): names compared after Unicode lower-casing, byte
// by byte, a prefix first; equal names keep their order.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "korvex/records/text/unicode.hpp"

namespace korvex_core::games {

// Sorts `items` stably by the lower case of `name_of(item)`.
template <class T, class NameOf>
void sort_by_lower_name(std::vector<T>& items, NameOf name_of) {
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    order.emplace_back(korvex_records::text::to_lower(name_of(items[i])), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
  items = std::move(sorted);
}

}  // namespace korvex_core::games
