// How a block's content list is read from `[[block.content]]`.
#pragma once

#include "korvex/core/in_place/content_list.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_core::in_place::ContentList> {
  using C = korvex_core::in_place::ContentList;
  static constexpr std::string_view name = "ContentList";
  static constexpr auto fields =
      std::make_tuple(required("what", &C::what), required("file", &C::file), optional("inside", &C::inside),
                      required("keys", &C::keys), optional("name", &C::name), optional("icon", &C::icon));
};

}  // namespace korvex_records::record
