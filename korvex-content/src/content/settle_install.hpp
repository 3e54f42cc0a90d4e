// Settling what an install cut off by a crash, a kill or a full disk left
// behind, going by its tally ("installed.toml.journal.made", journal.hpp):
// an install whose record wasn't written is taken back, one whose record was
// written only loses the old copies it had set aside.
//
// Settling an install goes by its tally, so that no name the install hadn't
// made yet, or had let go of already, is taken for its own: a file someone
// put there stays. The change after the last one counted may have been made
// (cut off before it was counted): a file set aside or moved into place is
// judged by what stands at its names, an old copy is deleted, a temporary
// file stays. (A journal without a tally, written before installs kept one,
// is settled by what stands alone.)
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

// Whether a change of a cut-off install was made: surely, perhaps (the one
// after the last its tally counts, or any when it kept no tally), or not.
enum class Step : std::uint8_t { no, maybe, yes };

// How far a cut-off install went, as its tally counts its changes (the order
// journal.hpp tells: temporary files made, files set aside, files moved
// into place, old copies deleted), each kind in the journal's order.
struct Progress {
  bool counted = false;  // a tally stands; without one, what stands is all there is to go by
  bool digests = false;  // the journal holds every file's digest: every temporary file was made
  std::size_t files = 0;
  std::size_t asides = 0;
  std::size_t made = 0;       // temporary files made
  std::size_t set_aside = 0;  // files set aside
  std::size_t placed = 0;     // files moved into place
  std::size_t dropped = 0;    // old copies deleted once the record was written

  // Whether the install made the file's temporary: its digests were
  // journaled once every temporary was made, and before that its tally counts
  // those it made. (The one after them stays: a file someone else put at a
  // name the install hadn't made yet is never its own.)
  bool made_temporary(const PendingFile& file, std::size_t index) const {
    return !file.temporary.empty() && (!file.digest.empty() || index < made);
  }
  // Whether it set the `index`-th aside's file aside: the first one it
  // hadn't counted perhaps, once its digests were journaled.
  Step set_aside_step(std::size_t index) const {
    if (!counted) return Step::maybe;
    if (index < set_aside) return Step::yes;
    return index == set_aside && made == files && digests ? Step::maybe : Step::no;
  }
  // Whether it moved the `index`-th file into place: the first one it hadn't
  // counted perhaps, once every file was set aside.
  Step placed_step(std::size_t index) const {
    if (!counted) return Step::maybe;
    if (index < placed) return Step::yes;
    return index == placed && set_aside == asides && made == files && digests ? Step::maybe : Step::no;
  }
  // Whether the `index`-th old copy (of the asides not kept) is deleted for
  // certain once the record was written; the first it hadn't counted may be,
  // and is deleted again (nothing but the copy can have stood there).
  bool surely_dropped(std::size_t index) const { return counted && index < dropped; }
};

// How far the install went by its tally, or why the tally (and so the
// journal) can't be trusted: a link, anything but a plain file, or a count of
// more changes than the install could have made by then. Without a tally it
// went by what stands (not counted). The error is the system's.
korvex::Result<std::variant<Progress, std::string>, std::string> progress_of(
    const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& record, const Pending& pending,
    bool recorded);

// The paths settling an install acts on (deletes, puts back or reads), to be
// looked at before anything changes.
std::vector<const std::filesystem::path*> install_acted_on(const Pending& pending, bool recorded,
                                                           const Progress& progress);

// Takes an install back: what it created goes, what it set aside comes back,
// the folders it made go when empty, going by its tally (`progress`). A
// file it hadn't set aside yet is the old copy itself, and stays, and so
// does whatever stands at its aside's name. What stands at a file's name is
// the install's only when the install moved it there and it holds what the
// install wrote (its digest; a move cut off before it was counted is told by
// the temporary file standing no more): anything else there stays, and the
// old copy set aside beside it too. A file at a name an installed package
// records (an update's, where the version it replaces had a file the player
// had deleted since) stays whatever it holds. What stands at a temporary name
// the install made and hadn't moved into place yet is the install's whatever
// it holds; a name it hadn't made yet, or had let go of, keeps what stands
// there. A file an update set aside to take out comes back where nothing
// stands at its name. (A journal without a tally is taken back by what
// stands alone, as it was then: whatever stands at a temporary name goes, and
// a file holding its digest; and one written before installs recorded
// digests loses whatever stands at its files' names.)
korvex::Result<void, std::string> take_back(const ContentDirs& dirs, const Pending& pending, const Progress& progress,
                                            const std::vector<Installed>& entries);

// Drops the old copies an install that was recorded had set aside, but for
// those its tally counts as deleted already (whatever stands at their names
// since is someone else's).
korvex::Result<void, std::string> drop_asides(const ContentDirs& dirs, const Pending& pending,
                                              const Progress& progress);

}  // namespace korvex_content::content
