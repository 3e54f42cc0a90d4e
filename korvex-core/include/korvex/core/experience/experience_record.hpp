// How an Experience and its goals are read and written: keys in declared
// order, none required but a goal's two, and only the keys that hold
// something written (the writer's compact layout then puts the goals, as
// `[[...goal]]` entries, after the experience's own lines).
#pragma once

#include "korvex/core/experience/experience.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// Describes Goal and Experience to the record codec as constexpr tables, each entry tying a TOML
// key to the member it fills, with doc text for some of them. The two tables work together:
// Experience's `goal` is a vector of Goal, so its entries take their shape from the Goal table.
// Goal therefore comes first, since C++ wants an explicit specialization declared before anything
// would instantiate it.
template <>
struct Record<korvex_core::experience::Goal> {
  using G = korvex_core::experience::Goal;
  static constexpr std::string_view name = "Goal";
  static constexpr std::string_view doc = "One goal of an Experience.";
  // Both keys are required, so a goal that has a text but no signal is refused instead of being
  // read with an empty `done_on`.
  static constexpr auto fields =
      std::make_tuple(required("text", &G::text),
                      required("done_on", &G::done_on)
                          .doc("The signal that marks it done (`Korvex.signal(name)` in Lua, or a Device's signal)."));
};

template <>
struct Record<korvex_core::experience::Experience> {
  using E = korvex_core::experience::Experience;
  static constexpr std::string_view name = "Experience";
  static constexpr std::string_view doc = "The `[experience]` table.";
  // The tuple's order is the order of the keys in written text, so moving an entry changes the
  // output. Every entry is optional and marked omit_empty, which lets an Experience with all
  // fields at their defaults become the empty text and the empty text read back as that same
  // value; a new field needs both to keep this.
  static constexpr auto fields = std::make_tuple(
      optional("title", &E::title)
          .omit_empty()
          .doc("The name on its cover and title screen (the scenario's name if empty)."),
      optional("intro", &E::intro).omit_empty().doc("What the title screen says under the title."),
      optional("goal", &E::goal)
          .omit_empty()
          .doc("What the player has to do. Each one is ticked off when its signal arrives."),
      optional("win_on", &E::win_on)
          .omit_empty()
          .doc("The signal that wins. Empty: finishing every goal wins (with no goals, only Lua's\n"
               "`Experience.win()` does)."),
      optional("lose_on", &E::lose_on).omit_empty().doc("The signal that loses (a Timer's, for example)."),
      optional("win_text", &E::win_text).omit_empty().doc("What the ending screen says when the player wins."),
      optional("lose_text", &E::lose_text).omit_empty(),
      optional("start", &E::start)
          .omit_empty()
          .doc("Where the player starts, in meters (Korvex's space). The World's spawn point if not set."),
      optional("play_as", &E::play_as)
          .omit_empty()
          .doc("The Character block (its instance) the player plays as, when there are several."),
      optional("locks", &E::locks).omit_empty().doc("What the player can't change: see [`LOCKS`]."),
      optional("tools", &E::tools)
          .omit_empty()
          .doc("The sandbox tools the player gets (M3): any of [`SANDBOX_TOOLS`] and addons' tool ids.\n"
               "Empty: no sandbox at all (the Experience decides everything)."));
};

}  // namespace korvex_records::record
