// How a setup recipe is read from `[router.setup]`.
#pragma once

#include "korvex/core/manifest/recipe.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// Describes the setup recipe to the record codec as three tables that tie TOML keys to members.
// Recipe holds vectors of Require and Step, so its entries are read through their tables, and both
// specializations have to be declared before Recipe's is used.
template <>
struct Record<korvex_core::setup::Require> {
  using R = korvex_core::setup::Require;
  static constexpr std::string_view name = "Require";
  static constexpr std::string_view doc = "Something the player installs themselves, with Korvex's guidance.";
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name).doc("E.g. \"UE4SS 3.0.1\"."),
                      required("check", &R::check).doc("Exists once it's installed."),
                      required("guide", &R::guide).doc("What to do, in plain words."),
                      optional("url", &R::url).doc("The official download page.").shows_default());
};

template <>
struct Record<korvex_core::setup::Step> {
  using S = korvex_core::setup::Step;
  static constexpr std::string_view name = "Step";
  static constexpr std::string_view doc = "One thing Korvex does itself.";
  // Only `to` is required here, so the table itself accepts a step with `copy`, with `add_line`,
  // with both or with neither; check_recipe is the function that reports problems in a recipe's
  // shape.
  static constexpr auto fields =
      std::make_tuple(optional("copy", &S::copy).doc("Copy this file or folder to `to`.").shows_default(),
                      optional("add_line", &S::add_line)
                          .doc("Add this line to the text file `to`, unless it's already there.")
                          .shows_default(),
                      required("to", &S::to));
};

template <>
struct Record<korvex_core::setup::Recipe> {
  using R = korvex_core::setup::Recipe;
  static constexpr std::string_view name = "Recipe";
  static constexpr std::string_view doc = "`[router.setup]` in a router manifest.";
  // A recipe holding just `installed_when` is complete for the reader, leaving both vectors empty.
  static constexpr auto fields = std::make_tuple(
      required("installed_when", &R::installed_when).doc("Exists once the game is set up (e.g. the kit's main file)."),
      optional("require", &R::require), optional("step", &R::step));
};

}  // namespace korvex_records::record
