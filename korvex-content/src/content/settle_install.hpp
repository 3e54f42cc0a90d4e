// Settling what an install cut off by a crash, a kill, a power cut or a full
// disk left behind: the version it goes to is decided once (the record tells
// which: the one it began with, or the one it wrote), then each name the
// journal gives is made to hold what that version needs, judged by the bytes
// standing there against the digests the journal gives:
//
//   - back to the version before (the record not written): a temporary file
//     goes, a file the install moved into place gives way to the file it set
//     aside there (or goes, where none stood), the folders it made go when
//     empty, those it unmade are made again, what it set aside comes back;
//   - on to the version it recorded: a file still under its temporary name
//     is moved into place, the old copies it set aside go, the folders of the
//     version it replaced are pruned of those left empty.
//
// A name is deleted or written over only where the install had moved its
// own file there (its tally says so, and settling took back nothing there
// since, as its note says) and it holds what the journal says the install
// wrote there, or (which a power cut may leave) nothing at all; or where it
// holds the copy the install set aside; and only after what stands there
// was moved aside and judged again. Anything else at a name, empty or
// holding a version's very bytes, is the player's (or the game's). Where a
// file stood that wasn't set aside yet, what stands there is that file,
// empty or not, and stays. What stands where the version needs a file
// or a folder and isn't the install's (the player's) is kept beside it as
// "{name}.yours…" and told; a file set aside comes back by a move, which
// loses nothing. So settling cut off and run again ends where one whole
// settling ends, whatever its own kill left: a name already holding what
// the version needs is left alone. Where the system refuses a change (a
// folder it may not write in, a failing disk), settling does all else, says
// what failed, and leaves its journal for the next settling.
//
// The tally (journal.hpp) says which temporary files were made and which
// moved into place, so that one cut off mid-write (holding part of what it
// was to hold) is known as the install's too, and a name as holding its
// move; settling notes what it takes back before it does so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/journal.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// The version a cut-off install is settled to.
enum class Toward : std::uint8_t { before, after };

// How far an install went as its tally counts its changes (each kind in the
// journal's order), and which of its files' names settling took back since
// (its note, UndoneNote: by the file's place in the journal).
struct Counted {
  std::size_t set_aside = 0;  // files set aside
  std::size_t made = 0;       // temporary files made
  std::size_t placed = 0;     // files moved into place
  std::vector<bool> undone;
};

// How far the install went by its tally (nothing counted without one) and
// settling's note, or why either (and so the journal) can't be trusted: a
// link, anything but a plain file, a count of more changes than the install
// makes, a note of anything but its files. The error is the system's.
korvex::Result<std::variant<Counted, std::string>, std::string> tally_counts(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& record, const Pending& pending);

// A path settling acts on, to be looked at before anything changes, and
// what may stand there besides a file or nothing (never a link): a folder
// (where a file of one version is a folder of the other, which the install
// made or unmade), or anything at all (a removal passes over what isn't a
// file at a name it records).
struct ActedOn {
  enum class Also : std::uint8_t { nothing_else, folder, anything };
  std::filesystem::path path;
  Also also = Also::nothing_else;
};
std::vector<ActedOn> install_acted_on(const Pending& pending, Toward toward);

// What settling an install did besides making each name hold what the
// version needs, and what stopped it short.
struct Settlement {
  // The player's files it kept, one phrase each (YOUR_CHANGED_KEPT,
  // YOUR_CHANGED_KEPT_AS, YOUR_OWN_KEPT_AS): an old copy written to since it
  // was set aside (back where it stood, or beside it), or what stands where
  // the version needs a file or a folder (beside it, "{name}.yours…").
  std::vector<std::string> kept;
  // The first change the system refused, or look it failed ("{path}:
  // {why}"): settling did all else it could, and its journal stays for the
  // next settling, which goes on from what stands.
  std::optional<std::string> refused;
  // The folders it would remove that stay, one sentence each: empty ones
  // the system wouldn't let go (EMPTY_FOLDER_STAYS), and those it couldn't
  // look into (FOLDER_UNSEEN_STAYS). They stay, and the journal is finished
  // all the same: tidying up loses nothing by passing over a folder.
  std::vector<std::string> folders_left;
};

// What settling tells the player: `done` (a sentence of the player's files
// it kept, if any) then each folder left, joined with "; "; none when there
// is nothing to tell.
std::optional<std::string> settled_sentence(std::optional<std::string> done, const std::vector<std::string>& left);

// The phrase for a file of the player's kept at `kept`: where it stood
// (`path` itself), or beside it; `changed`: a file of the version the player
// changed, else one of their own.
std::string kept_phrase(const std::filesystem::path& path, const std::filesystem::path& kept, bool changed);

// The stamps the files set aside had when the install looked at them, by the
// old copy's path: one whose stamp is the same but for its move is known
// unchanged without being read (the install itself, settling on to the
// version it recorded).
using AsideStamps = std::map<std::filesystem::path, korvex_platform::files::FileStamp>;

// Makes the names of the install hold what the version `toward` needs. A
// file at a name another installed package records (but the version an
// update replaces, while going back to it) is never deleted or written
// over. Whatever it deletes or replaces at a name the player sees it first
// moves aside to a name its journal gives (the old copy's name that goes
// with the file's temporary one, spare_beside) and judges there; what isn't
// the install's goes back, or beside it as the player's. An old copy that no
// longer holds what was set aside (the player wrote to the file while the
// install ran) goes back where it stood, or beside it, and is told.
Settlement settle_install(const ContentDirs& dirs, const Pending& pending, Toward toward, const Counted& counted,
                          const std::vector<Installed>& entries, const AsideStamps& stamps = {});

}  // namespace korvex_content::content
