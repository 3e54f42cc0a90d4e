// A router's setup folder, opened once for a run or an undo and held with
// its lock. It is found below the setup root without following a link (a
// link in its place is set aside, with the sentence that says so), its lock
// file is taken in it, and everything the run or undo then reads, writes,
// moves or removes there is reached from the opened folder, never by its path
// again: a folder swapped for a link meanwhile changes nothing, for what is
// acted on is the folder that was opened. The system gives the lock back
// when the process ends in any way.
//
//   auto setup = SetupFolder::open(root / "alpha", "alpha", true);   // made when missing
//   auto journal = trusted_journal(setup->folder(), "alpha", game, JournalUse::run);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

inline constexpr std::string_view LOCK_FILE = "lock";
inline constexpr std::string_view SETUP_BUSY =
    "Korvex is already setting up or undoing `{}` (is another Korvex still running?)";

class SetupFolder {
 public:
  // Opens the router's setup folder `path` (the setup root joined with the
  // router's id) and takes its lock. With `make` the setup root and the
  // folder are made when missing; without it, a folder that isn't there is
  // none. Errors: the sentence of a linked folder set aside, SETUP_BUSY with
  // the id, the link sentence of a link at the lock's name, or "{path}: {why}".
  static korvex::Result<std::optional<SetupFolder>, std::string> open(const std::filesystem::path& path,
                                                                      std::string_view router_id, bool make);

  const korvex_platform::files::ConfinedFolder& folder() const { return *folder_; }
  const std::filesystem::path& path() const { return folder_->path(); }

  // Removes the lock file as it gives the lock back, then the folder when it
  // holds nothing else (a run that recorded nothing leaves no trace).
  void forget_folder();
  // Removes everything in the folder but what was set aside there (a refused
  // journal and its backups, kept for the player), each tree walked through
  // opened folders, the journal first (when it can't go, nothing else does);
  // then the lock file as the lock is given back, then the folder when that
  // left it empty. Gives what was left, each as LEFT_IN_SETUP_FOLDER's
  // sentence (undo.hpp): its path and why it couldn't go.
  std::vector<std::string> remove_folder();

 private:
  SetupFolder(korvex_platform::files::ConfinedFolder root, korvex_platform::files::ConfinedFolder folder,
              korvex_platform::files::FileLock lock)
      : root_(std::move(root)), folder_(std::move(folder)), lock_(std::move(lock)) {}
  // Lets go of the folder and removes it from the setup root when empty.
  void let_go();

  korvex_platform::files::ConfinedFolder root_;                   // the setup root, as the caller named it
  std::optional<korvex_platform::files::ConfinedFolder> folder_;  // the router's, opened from the root
  korvex_platform::files::FileLock lock_;
};

}  // namespace korvex_core::setup
