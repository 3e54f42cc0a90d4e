// Undoing a setup: the router's journal walked from its newest change to its
// oldest, each change put back; a change that can't be put back is a problem,
// and the undo goes on with the next. Without problems the router's journal
// and backups are removed (with its setup folder, unless journals set aside
// before are kept there), and whatever of that folder can't be removed (a
// tree nested deeper than Korvex walks) is a problem naming where it is left;
// with problems they stay as they were, so that the undo can be run again.
//
//   auto game = [&] { return detected_game_folder(registry, "alpha", steam, expand); };
//   auto problems = undo("alpha", *setup_dir(), game);   // error: no journal, refused, ...
//
// An undo acts only inside the folders Korvex computes itself: the game's
// folder as the router's detection gives it, by its real path (never the one
// the journal names), and the router's own backups folder under the setup
// root. Before anything changes the journal is read as a plain file of a size
// and every path in it checked to lie inside them. One that doesn't read as a
// journal (not UTF-8, not a journal's TOML) stops the undo with its reading
// error, "{path}: {why}", and stays where it is with its backups. A journal
// that fails the checks is refused whole and set aside with its backups, with
// JOURNAL_SET_ASIDE's sentence (trust.hpp says what is checked), unless its
// paths all lie in the game folder it records, a folder a router could have
// found a game in: then it is kept while that folder is there, and
// UNDO_ELSEWHERE says how to undo; once that folder is gone it is set aside
// with GONE_SET_ASIDE's sentence. Game files are reached from the game's
// folder without following links; the setup folder is opened once, and its
// journal, backups, lock and the removal of what it holds are reached from
// the opened folder, never by its path again. Only backups that are plain
// files with no other name are copied back, piece by piece, however big.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_core::setup {

// A journal refused: its path, why, the path it was set aside as
// (SET_ASIDE_WITH_BACKUPS when its backups went with it), and UNDONE_NOTHING
// with the router id.
inline constexpr std::string_view JOURNAL_SET_ASIDE = "{} couldn't be trusted ({}), so Korvex set it aside as {}: {}";
inline constexpr std::string_view SET_ASIDE_WITH_BACKUPS = "{} with its backups as {}";
inline constexpr std::string_view UNDONE_NOTHING =
    "nothing of the setup of `{}` it records was undone, so the game's folder keeps whatever that setup changed, "
    "and the next setup begins a new journal";

// A sound journal kept because its changes all lie in the game folder it
// records, while the router now finds the game elsewhere (the game moved, or
// a routers folder whose router detects another copy): nothing is done. With
// the router id, the folder the journal records, the folder found now, and
// the recorded folder again.
inline constexpr std::string_view UNDO_ELSEWHERE =
    "Korvex can't undo its setup of `{0}` now: that setup changed the game's folder {1}, but the router finds the "
    "game in {2} (the journal is kept; to undo, put the game back in {1}, or undo with a routers folder whose router "
    "finds it there)";
// The same found by a new setup, which adds nothing to a journal of another
// folder.
inline constexpr std::string_view RUN_ELSEWHERE =
    "Korvex can't set up `{0}` now: its journal holds an earlier setup of the game's folder {1}, but the router finds "
    "the game in {2} (the journal is kept; undo that setup first: put the game back in {1}, or undo with a routers "
    "folder whose router finds it there)";

// A sound journal made in a game's folder that no longer exists (the game
// moved or was uninstalled since): nothing of it can be undone anywhere, so
// it is set aside with its backups, and a run goes on with a new journal.
// With the journal's path, the router id, the folder it records and where it
// went (SET_ASIDE_WITH_BACKUPS when its backups went with it).
inline constexpr std::string_view GONE_SET_ASIDE =
    "{0} records Korvex's setup of `{1}` in the game's folder {2}, which no longer exists, so nothing of that setup "
    "can be undone: Korvex set it aside as {3}, and setting the game up begins a new journal";

// The game's folder found is one no game's own folder can be (a drive's
// root, the user's home or a folder holding it): neither a setup nor an undo
// acts there, and nothing changes. With the router id and the folder.
inline constexpr std::string_view GAME_FOLDER_TOO_BROAD =
    "Korvex won't set up or undo `{}` in {}: a drive's root, the user's home and the folders holding it are never a "
    "game's own folder (see the router's [router.detect]; a journal is kept)";

// What an undo that put the game's folder back couldn't remove of the
// router's setup folder: its path, and why (the error's own sentence).
inline constexpr std::string_view LEFT_IN_SETUP_FOLDER =
    "{} is left in the router's setup folder ({}); the game's folder is put back, so remove it by hand";

// The game's folder an undo acts in, as Korvex finds it itself: asked for
// once a journal is found. Its error refuses the undo, the journal kept.
using GameFolderOf = std::function<korvex::Result<std::filesystem::path, std::string>()>;

// The problems, each "{change in its debug form}: {why}", in the order they
// arose, or once every change is put back, LEFT_IN_SETUP_FOLDER's sentence
// for each thing left in the router's setup folder; empty when everything
// was undone. Error: "Korvex didn't set up `{}` (no journal), so there's
// nothing to undo" (a folder left without a journal by a run that ended
// before its first record is removed first), the router id that can't name a
// folder, the error of `game`, or undo_journal's errors.
korvex::Result<std::vector<std::string>, std::string> undo(std::string_view router_id,
                                                           const std::filesystem::path& setup_root,
                                                           const GameFolderOf& game);

// "Korvex didn't set up `{}` (no journal), so there's nothing to undo".
std::string no_journal_text(std::string_view router_id);

// Undoes the journal of a router's setup folder inside `game`. Errors: the
// journal's reading error, the sentence of a journal refused and set aside,
// or that another run or undo holds the folder.
korvex::Result<std::vector<std::string>, std::string> undo_journal(const std::filesystem::path& setup_folder,
                                                                   const std::filesystem::path& game);

}  // namespace korvex_core::setup
