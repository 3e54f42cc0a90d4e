// Joins the parts of a guest's entity list.
#include "korvex/core/entities.hpp"

namespace korvex_core::entity {

std::optional<std::vector<EntityReport>> EntityListAssembler::add_part(std::uint64_t list_id, std::uint32_t part,
                                                                       std::uint32_t part_count,
                                                                       std::vector<EntityReport> entities) {
  // A count of 0 is taken as a list of one part, so only part 0 fits it.
  const std::uint32_t n = part_count == 0 ? 1 : part_count;
  if (part >= n || part_count > MAX_LIST_PARTS) return std::nullopt;
  // Another list id or part count drops whatever was gathered so far. Empty slots mean no list is
  // under way, even when the id matches the last one.
  if (list_id != list_id_ || n != slots_.size() || slots_.empty()) {
    slots_.clear();
    slots_.resize(n);
    list_id_ = list_id;
    missing_ = n;
  }
  auto& slot = slots_[part];
  if (slot) return std::nullopt;  // a repeated part: the first copy stays
  slot = std::move(entities);
  if (--missing_ > 0) return std::nullopt;

  std::size_t total = 0;
  for (const auto& filled : slots_) total += filled->size();
  std::vector<EntityReport> whole;
  whole.reserve(total);
  // Slots are joined by part number, so parts arriving as 2, 0, 1 still give the order 0, 1, 2.
  for (auto& filled : slots_) {
    for (auto& report : *filled) whole.push_back(std::move(report));
  }
  slots_.clear();
  return whole;
}

void EntityListAssembler::clear() noexcept {
  slots_.clear();
  list_id_ = 0;
  missing_ = 0;
}

}  // namespace korvex_core::entity
