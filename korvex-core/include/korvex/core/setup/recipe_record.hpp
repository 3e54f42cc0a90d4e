// How a setup recipe is read from `[router.setup]`.
#pragma once

#include "korvex/core/record/codec.hpp"
#include "korvex/core/setup/recipe.hpp"

namespace korvex_core::record {

template <>
struct Record<setup::Require> {
  using R = setup::Require;
  static constexpr std::string_view name = "Require";
  static constexpr auto fields = std::make_tuple(required("name", &R::name), required("check", &R::check),
                                                 required("guide", &R::guide), optional("url", &R::url));
};

template <>
struct Record<setup::Step> {
  using S = setup::Step;
  static constexpr std::string_view name = "Step";
  static constexpr auto fields =
      std::make_tuple(optional("copy", &S::copy), optional("add_line", &S::add_line), required("to", &S::to));
};

template <>
struct Record<setup::Recipe> {
  using R = setup::Recipe;
  static constexpr std::string_view name = "Recipe";
  static constexpr auto fields = std::make_tuple(required("installed_when", &R::installed_when),
                                                 optional("require", &R::require), optional("step", &R::step));
};

}  // namespace korvex_core::record
