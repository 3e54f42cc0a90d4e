// Comparing two object dumps of a game, before and after an update: which
// classes were renamed or moved, which fields and functions renamed, which
// maps and assets moved, and what is gone or new. Nothing survives an update
// as an identity, so renames are guessed from what the old and new objects
// share: members, property kinds, the words of their names, their assets.
//
// Every guess is one matching: score the pairs of a vanished and an appeared
// item, keep those that pass a threshold, sort them best first (ties in the
// order old item, then new item) and take them one to one. Only pairs that
// share something can pass, so the pairs are found through indexes of what
// they share (members, name words, short names) rather than by trying every
// pair; the result is the one trying every pair would give.
//
//   DumpDiff diff = diff_object_dumps(old_dump, new_dump);
//   for (const auto& renamed : diff.classes_renamed) ...
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "korvex/tooling/dump/object_dump.hpp"

namespace korvex_tooling::dump {

// The words of a name, lower-cased: digits and "_" end a word (and are
// dropped), a capital after a non-capital starts one ("BP_PlayerCharacter_C"
// gives bp, player, character, c; "HUDWidget2" gives hudwidget).
std::set<std::string> name_words(std::string_view name);

// Shared words over all words of the two names (0 when either has none).
float name_similarity(std::string_view a, std::string_view b);

DumpDiff diff_object_dumps(const ObjectDump& old_dump, const ObjectDump& new_dump);

}  // namespace korvex_tooling::dump
