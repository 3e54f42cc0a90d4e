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
// A name is deleted or written over only when it holds what the journal
// says the install wrote there, or the copy it set aside, or nothing at all
// (an empty file: a temporary file made and not yet written, or one a power
// cut emptied); a file set aside comes back by a move, which loses nothing.
// Anything else at a name stays as it is. So settling cut off and run again
// ends where one whole settling ends, whatever its own kill left: a name
// already holding what the version needs is left alone.
//
// The tally (journal.hpp) only says which temporary files were made and not
// yet moved into place, so that one cut off mid-write (holding part of what
// it was to hold) is known as the install's too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "content/journal.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// The version a cut-off install is settled to.
enum class Toward : std::uint8_t { before, after };

// How far an install went as its tally counts its changes (each kind in the
// journal's order).
struct Counted {
  std::size_t set_aside = 0;  // files set aside
  std::size_t made = 0;       // temporary files made
  std::size_t placed = 0;     // files moved into place
};

// How far the install went by its tally (nothing counted without one), or why
// the tally (and so the journal) can't be trusted: a link, anything but a
// plain file, or a count of more changes than the install makes. The error
// is the system's.
korvex::Result<std::variant<Counted, std::string>, std::string> tally_counts(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& record, const Pending& pending);

// A path settling an install acts on, to be looked at before anything
// changes; `folder`: a folder is what it may find there.
struct ActedOn {
  const std::filesystem::path* path;
  bool folder = false;
};
std::vector<ActedOn> install_acted_on(const Pending& pending, Toward toward);

// What becomes of an old copy that no longer holds what was set aside (the
// player wrote to the file while the install ran): it stays as it is
// (settling, which can't tell it from a file someone else put at the name),
// or it is kept for the player (the install itself), told through `kept`
// with the path it stood at and where it is kept now.
struct ChangedCopies {
  bool keep = false;
  std::function<void(const std::filesystem::path& path, const std::filesystem::path& kept)> kept;
  // The stamps the files set aside had when the install looked at them, by
  // the old copy's path: one whose stamp is the same but for its move is
  // unchanged without being read.
  std::map<std::filesystem::path, korvex_platform::files::FileStamp> stamps;
};

// Makes the names of the install hold what the version `toward` needs. A
// file at a name another installed package records (but the version an
// update replaces, while going back to it) is never deleted or written
// over. What it couldn't make so is left as it is and told, one sentence
// each, naming what is where: a file set aside whose name something else
// holds now, a folder unmade where something else stands, a file the system
// wouldn't move or delete; none when the version is whole.
std::vector<std::string> settle_install(const ContentDirs& dirs, const Pending& pending, Toward toward,
                                        const Counted& counted, const std::vector<Installed>& entries,
                                        const ChangedCopies& changed = {});

}  // namespace korvex_content::content
