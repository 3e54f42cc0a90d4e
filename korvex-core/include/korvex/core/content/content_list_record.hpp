// How a block's content list is read from `[[block.content]]`.
#pragma once

#include "korvex/core/content/content_list.hpp"
#include "korvex/core/record/codec.hpp"

namespace korvex_core::record {

// Pairs each TOML key with the ContentList member it fills: `what`, `file` and `keys` must be
// present, while `inside`, `name` and `icon` land in std::optional members and may be absent.
template <>
struct Record<content::ContentList> {
  using C = content::ContentList;
  static constexpr std::string_view name = "ContentList";
  static constexpr auto fields =
      std::make_tuple(required("what", &C::what), required("file", &C::file), optional("inside", &C::inside),
                      required("keys", &C::keys), optional("name", &C::name), optional("icon", &C::icon));
};

}  // namespace korvex_core::record
