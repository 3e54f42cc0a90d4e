// How a block's content list is read from `[[block.content]]`.
#pragma once

#include "korvex/core/in_place/content_list.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// Maps one content list entry to ContentList, key by key, for the record codec. The required keys
// fill plain strings and the optional ones fill std::optional members, so an absent key stays
// distinct from an empty text.
template <>
struct Record<korvex_core::in_place::ContentList> {
  using C = korvex_core::in_place::ContentList;
  static constexpr std::string_view name = "ContentList";
  static constexpr std::string_view doc = "One `[[block.content]]` list.";
  // The `*` in `keys` is what gives an item its id: with `entity.minecraft.*`, the key
  // `entity.minecraft.pig` yields the id `pig`, and that id then takes the place of the `*` in
  // `name` and `icon`.
  static constexpr auto fields = std::make_tuple(
      required("what", &C::what)
          .doc("What the list is, in a word or two shown on cards: \"mobs\", \"items\", \"maps\"."),
      required("file", &C::file)
          .doc("The source: a folder, a zip/jar, a JSON or a text file. Placeholders as in launch paths\n"
               "(`{game}`, `%NAME%`, `{korvex}`, `{tools}`, `{router}`)."),
      optional("inside", &C::inside)
          .doc("An entry inside the zip/jar to read (a JSON or text file), e.g.\n"
               "`assets/minecraft/lang/en_us.json`.")
          .shows_default(),
      required("keys", &C::keys)
          .doc("Which names, keys or lines are items, with one `*`: what it matches is the item's id."),
      optional("name", &C::name)
          .doc("JSON sources: the key holding each item's name, with one `*` (the item's id).")
          .shows_default(),
      optional("icon", &C::icon)
          .doc("A PNG per item, with one `*`: an entry of the same zip, or a path relative to the\n"
               "source's folder.")
          .shows_default());
};

}  // namespace korvex_records::record
