// How a content cache document is read and written: the document, the
// contents and each item skip keys they don't name; the declared list inside
// refuses them (its declaration is the router manifest's). `cut` is a size.
#pragma once

#include "korvex/content/in_place/content_cache.hpp"
#include "korvex/core/in_place/content_list_record.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::in_place::Item> {
  using I = korvex_content::in_place::Item;
  static constexpr std::string_view name = "Item";
  static constexpr auto fields =
      std::make_tuple(required("id", &I::id), required("name", &I::name), optional("icon", &I::icon));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::in_place::Contents> {
  using C = korvex_content::in_place::Contents;
  static constexpr std::string_view name = "Contents";
  static constexpr auto fields = std::make_tuple(required("what", &C::what), required("items", &C::items),
                                                 required("cut", &C::cut).as<UsizeCodec>());
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::in_place::Cached> {
  using C = korvex_content::in_place::Cached;
  static constexpr std::string_view name = "Cached";
  static constexpr auto fields = std::make_tuple(required("list", &C::list), required("source", &C::source),
                                                 required("signature", &C::signature), required("read", &C::read));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record
