// What undo and a new run take from a router's setup folder, judged against
// the folders Korvex computes itself and never on the journal's own word:
//
//   - the router's setup folder is a folder below the setup root, not a link;
//   - its journal is a plain file of at most JOURNAL_CAP bytes, never
//     followed or read when it is a link, a device or a pipe;
//   - every path the journal names lies below one game folder, by whole
//     names ("." and ".." resolved on the text, as the run resolved them
//     when it wrote there): the game's folder as the router's detection gives
//     it, or else the one the journal records it was made in, where that is
//     a folder a router could have found a game in (never a root such as "/"
//     or a drive, the user's home or a folder holding it, nor a folder
//     holding the one found now);
//   - every backup it names is a plain file with no other name (no hard
//     link) directly in the router's own backups folder, which is a folder
//     of its own, not a link.
//
// A journal that fails any of this is refused whole before anything
// changes: it is set aside with its backups in the same folder, as
// "journal.toml.refused-{time}" and "backups.refused-{time}" (so the next
// setup begins a journal of its own and never writes a backup over one the
// refused journal names), and the error is JOURNAL_SET_ASIDE's sentence for
// the player. A linked setup folder is set aside the same way, as itself. A
// journal that doesn't read as a journal (not UTF-8, not TOML, an empty
// file, a change of no known kind) ends an undo with its reading error,
// "{path}: {why}" as read_journal gives it, and stays where it is with its
// backups; a run sets it aside with them and JOURNAL_SET_ASIDE's sentence,
// told beside the run while it goes on with a new journal. A journal the
// system can't read now (its own error) stays where it is with
// "{path}: {why}", for another try. So does a sound journal whose paths all
// lie in the game folder it records while the router now finds the game
// elsewhere (a game moved, another routers folder), as long as that folder
// is still there: nothing is done, and the error (UNDO_ELSEWHERE or
// RUN_ELSEWHERE) names both folders and how to undo. Once the folder it
// records is gone, nothing of it can be undone anywhere: it is set aside
// with its backups and GONE_SET_ASIDE's sentence, which ends an undo and,
// for a run, is told beside it while the run goes on with a new journal.
//
//   auto journal = trusted_journal(setup->folder(), "alpha", game_folder, JournalUse::undo);   // the lock held
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/setup/journal.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

inline constexpr std::string_view BACKUPS_FOLDER = "backups";

// Refuses a router's setup folder `name` of the opened setup root that is a
// link or a junction: the link itself is set aside and the error is the
// sentence for the player. Nothing there, or a folder, passes.
korvex::Result<void, std::string> refuse_linked_setup_folder(const korvex_platform::files::ConfinedFolder& setup_root,
                                                             const std::filesystem::path& name,
                                                             std::string_view router_id);

// Whether `folder` is one no game's own folder can be: a root ("/", a drive,
// a share), or the user's home or a folder holding it, the home taken both
// as its records name it and by its real path. Judged on the text of
// `folder`, which is never looked up (a journal's may name a network path):
// a game's folder comes here by its real path (setup_router.hpp). A setup
// and an undo never act in one (GAME_FOLDER_TOO_BROAD), and a journal never
// counts as made in one.
bool is_broad_folder(const std::filesystem::path& folder);

// Who takes the journal: an undo, or a run that adds to it (which says so
// when it finds the journal made in another game folder).
enum class JournalUse : std::uint8_t { undo, run };

// The journal of a router's opened setup folder (its lock held), checked
// against `game`, the folder the router's detection gives. For a run, a
// journal of a folder that is gone, or one that doesn't read as a journal,
// is set aside and a new, empty one given, the sentence that says so added
// to `notes`; for an undo, one that doesn't read is left, its reading error
// the error.
korvex::Result<Journal, std::string> trusted_journal(const korvex_platform::files::ConfinedFolder& setup_folder,
                                                     std::string_view router_id, const std::filesystem::path& game,
                                                     JournalUse use, std::vector<std::string>* notes = nullptr);

// The name `backup` has in the router's backups folder when it lies directly
// in it by whole names and that name is one the checked join gives; none
// otherwise.
std::optional<std::filesystem::path> backup_name(const std::filesystem::path& backup,
                                                 const std::filesystem::path& setup_folder);

// The router's backups folder, reached from its opened setup folder without
// following links, made first when `make` and missing. Errors: the link
// sentence for a link, else "{path}: {why}".
korvex::Result<korvex_platform::files::ConfinedFolder, std::string> backups_folder(
    const korvex_platform::files::ConfinedFolder& setup_folder, bool make);

}  // namespace korvex_core::setup
