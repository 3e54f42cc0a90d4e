// How an Experience and its goals are read and written: keys in declared
// order, none required but a goal's two, and only the keys that hold
// something written (the writer's compact layout then puts the goals, as
// `[[...goal]]` entries, after the experience's own lines).
#pragma once

#include "korvex/core/experience/experience.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_core::experience::Goal> {
  using G = korvex_core::experience::Goal;
  static constexpr std::string_view name = "Goal";
  static constexpr auto fields = std::make_tuple(required("text", &G::text), required("done_on", &G::done_on));
};

template <>
struct Record<korvex_core::experience::Experience> {
  using E = korvex_core::experience::Experience;
  static constexpr std::string_view name = "Experience";
  static constexpr auto fields =
      std::make_tuple(optional("title", &E::title).omit_empty(), optional("intro", &E::intro).omit_empty(),
                      optional("goal", &E::goal).omit_empty(), optional("win_on", &E::win_on).omit_empty(),
                      optional("lose_on", &E::lose_on).omit_empty(), optional("win_text", &E::win_text).omit_empty(),
                      optional("lose_text", &E::lose_text).omit_empty(), optional("start", &E::start).omit_empty(),
                      optional("play_as", &E::play_as).omit_empty(), optional("locks", &E::locks).omit_empty(),
                      optional("tools", &E::tools).omit_empty());
};

}  // namespace korvex_records::record
