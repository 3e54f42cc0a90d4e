// Settling what an install cut off by a crash, a kill, a power cut or a full
// disk left behind: an install whose record wasn't written is taken back,
// one whose record was written only loses the old copies it had set aside.
//
// Its tally (journal.hpp) says which changes were surely made: settling
// takes those for the install's own, so that no name the install hadn't
// made yet, or had let go of already, is taken for its own, and a file
// someone put there stays. The tally is written without waiting for the
// disk, so after a power cut it may count fewer changes than stand; the
// changes after the last it counts are judged by what stands at their names
// against the digests the journal gives them: a file set aside is one whose
// name holds what the file held, a file moved into place one whose name
// holds what the install wrote (where the file it replaces was set aside
// first), an old copy deleted one whose name holds it no more. A temporary
// file not counted is the install's when it holds what the install writes
// there, or when it is the empty file of the first one not counted (made,
// and cut off before it was counted and written); anything else at its name
// stays. (An earlier form of the journal, without the asides' digests and
// with the temporary files counted first, is judged as it was then: the
// change after the last counted by what stands, those after it as not made.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "content/journal.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// Whether a change of a cut-off install was made: surely (its tally counts
// it), perhaps (judged by what stands), or not.
enum class Step : std::uint8_t { no, maybe, yes };

// How far a cut-off install went, as its tally counts its changes (in the
// journal's order), each kind in the journal's order.
struct Progress {
  bool counted = false;       // a tally stands; without one, what stands is all there is to go by
  bool asides_first = false;  // the journal's form (journal.hpp)
  bool digests = false;       // the journal holds every file's digest
  std::size_t files = 0;
  std::size_t asides = 0;
  std::size_t made = 0;       // temporary files made
  std::size_t set_aside = 0;  // files set aside
  std::size_t placed = 0;     // files moved into place
  std::size_t dropped = 0;    // old copies deleted once the record was written

  // Whether it made the `index`-th file's temporary file.
  Step made_step(std::size_t index) const;
  // Whether it set the `index`-th aside's file aside.
  Step set_aside_step(std::size_t index) const;
  // Whether it moved the `index`-th file into place.
  Step placed_step(std::size_t index) const;
  // Whether the `index`-th old copy (of the asides not kept) is deleted for
  // certain once the record was written.
  bool surely_dropped(std::size_t index) const { return counted && index < dropped; }
};

// How far the install went by its tally, or why the tally (and so the
// journal) can't be trusted: a link, anything but a plain file, or a count of
// more changes than the install could have made by then. Without a tally it
// went by what stands (not counted). The error is the system's.
korvex::Result<std::variant<Progress, std::string>, std::string> progress_of(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& record, const Pending& pending,
    bool recorded);

// A path settling an install acts on, to be looked at before anything
// changes; `folder`: a folder is what it expects there.
struct ActedOn {
  const std::filesystem::path* path;
  bool folder = false;
};
std::vector<ActedOn> install_acted_on(const Pending& pending, bool recorded, const Progress& progress);

// Takes an install back: what it created goes, what it set aside comes back,
// the folders it made go when empty and those it unmade are made again. A
// file at a name another installed package records stays whatever it holds.
// What it couldn't put back as it was (a file set aside whose name something
// else holds now; a folder unmade where something else stands) is left as
// it is and told, one sentence each, naming what is where; none when the
// install is taken back whole.
korvex::Result<std::vector<std::string>, std::string> take_back(const ContentDirs& dirs, const Pending& pending,
                                                                const Progress& progress,
                                                                const std::vector<Installed>& entries);

// Drops the old copies an install that was recorded had set aside, but for
// those its tally counts as deleted already and, beyond its count, those
// whose name holds something else since (someone else's).
korvex::Result<void, std::string> drop_asides(const ContentDirs& dirs, const Pending& pending,
                                              const Progress& progress);

}  // namespace korvex_content::content
