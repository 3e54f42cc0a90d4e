// How `feed.toml` is read: every record refuses keys it doesn't know;
// `sequence`, a verified author's `key` and `name`, and a block's `reason` are
// required. A block given as an array of its values needs all four.
#pragma once

#include "korvex/content/publish/feed.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::publish::Verified> {
  using V = korvex_content::publish::Verified;
  static constexpr std::string_view name = "Verified";
  static constexpr auto fields = std::make_tuple(required("key", &V::key), required("name", &V::name));
};

template <>
struct Record<korvex_content::publish::Block> {
  using B = korvex_content::publish::Block;
  static constexpr std::string_view name = "Block";
  static constexpr auto fields = std::make_tuple(
      optional("router", &B::router).required_in_array(), optional("package", &B::package).required_in_array(),
      optional("versions", &B::versions).required_in_array(), required("reason", &B::reason));
};

template <>
struct Record<korvex_content::publish::Feed> {
  using F = korvex_content::publish::Feed;
  static constexpr std::string_view name = "Feed";
  static constexpr auto fields = std::make_tuple(required("sequence", &F::sequence), optional("issued", &F::issued),
                                                 optional("verified", &F::verified), optional("block", &F::block));
};

}  // namespace korvex_records::record
