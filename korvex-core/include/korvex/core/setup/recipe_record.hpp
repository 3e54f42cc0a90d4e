// How a setup recipe is read from `[router.setup]`.
#pragma once

#include "korvex/core/setup/recipe.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_core::setup::Require> {
  using R = korvex_core::setup::Require;
  static constexpr std::string_view name = "Require";
  // `name`, `check` and `guide` must be given; `url` may be left out, and the player is then shown
  // the guide without a link.
  static constexpr auto fields = std::make_tuple(required("name", &R::name), required("check", &R::check),
                                                 required("guide", &R::guide), optional("url", &R::url));
};

template <>
struct Record<korvex_core::setup::Step> {
  using S = korvex_core::setup::Step;
  static constexpr std::string_view name = "Step";
  // Only `to` is required, because `copy` and `add_line` name different kinds of step: one that
  // copies a file leaves `add_line` out.
  static constexpr auto fields =
      std::make_tuple(optional("copy", &S::copy), optional("add_line", &S::add_line), required("to", &S::to));
};

template <>
struct Record<korvex_core::setup::Recipe> {
  using R = korvex_core::setup::Recipe;
  static constexpr std::string_view name = "Recipe";
  // A recipe with `installed_when` alone reads, with no requirements and no steps. The list keys
  // are singular because TOML repeats them as a table per entry, such as [[router.setup.step]].
  static constexpr auto fields = std::make_tuple(required("installed_when", &R::installed_when),
                                                 optional("require", &R::require), optional("step", &R::step));
};

}  // namespace korvex_records::record
