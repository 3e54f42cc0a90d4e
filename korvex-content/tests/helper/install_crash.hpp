// The crash explorer's PC, shared by the test and the helper program that
// runs one operation and is broken in on half-way: content folders below a
// root (with a folder outside them that nothing may touch), two versions of
// a package of every item kind written as files, each operation from the
// state it starts in, the files the player edits while it runs, and the one
// set of invariants every end is judged by.
//
// The two versions differ in every way an update meets: a file the same in
// both (byte for byte), files in one version only, an item and folders in
// version 1 only, a file of one version that is a folder of the other (both
// ways), and names of the longest length a file system holds (255 bytes).
// The update starts from version 1 as the player changed it (files of theirs
// changed, one of their own added).
//
//   prepare_crash_pc(root, CrashOperation::rollback);   // v1 and v2 installed from files, v2 last
//   auto done = run_crash_operation(root, CrashOperation::rollback);
//   auto problems = crash_pc_problems(root, CrashOperation::rollback, {});
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/result.hpp"

namespace korvex_content::testing {

enum class CrashOperation {
  install,    // version 1 on an empty PC
  update,     // version 2 over version 1 as the player changed it
  reinstall,  // version 1 again over itself
  rollback,   // back from version 2 to version 1
  remove,     // version 1 removed
  // The same with a package of many files (BIG_FILES of version 1, a tenth of
  // them gone in version 2 and new ones added).
  big_install,
  big_update,
  big_remove,
  // The small package's install, update and removal beside another installed
  // package (TWIN_PACKAGE) whose items are named as its own but for letter
  // case (addons/HUD, scenarios/Castle.toml, devices/Crane.lua) or for a
  // letter that looks alike (the Kelvin sign for K, İ for I): names a system
  // that tells letter case apart holds as two, each package's own.
  twin_install,
  twin_update,
  twin_remove,
};

inline constexpr std::size_t BIG_FILES = 1500;

inline constexpr std::string_view CRASH_PACKAGE = "yard";
// The package installed beside it in the twin operations, which none of them
// may touch.
inline constexpr std::string_view TWIN_PACKAGE = "px";

// What the player appends to a file they edit while an operation runs.
inline constexpr std::string_view PLAYERS_LINE = "-- a line the player added while Korvex worked\n";
// What a file holds once the player (or the game) saved it anew whole.
inline constexpr std::string_view PLAYERS_VERSION = "-- the player's own version of this file\n";

// How the player writes to a file while an operation runs: a line appended
// (where the file stands), the file emptied (or made anew empty: opened to
// be written from its start, as a game rewriting its config does), or saved
// anew whole (written beside it and moved over it, as editors save: made
// anew where none stands).
enum class Edit { append, empty, replace };
std::string_view edit_word(Edit edit);
std::optional<Edit> edit_of(std::string_view word);

// One write of the player's: how, whether the file stood there then, where.
struct PlayersEdit {
  Edit edit = Edit::append;
  bool stood = true;
  std::filesystem::path path;
};
// The line a write is noted as, and read back.
std::string edit_line(const PlayersEdit& edit);
std::optional<PlayersEdit> edit_from_line(std::string_view line);

std::string_view crash_operation_word(CrashOperation operation);
std::optional<CrashOperation> crash_operation_of(std::string_view word);
bool big_operation(CrashOperation operation);
// The operation a twin operation runs (install, update, remove); any other
// as it is.
CrashOperation plain_operation(CrashOperation operation);
bool twin_operation(CrashOperation operation);

content::ContentDirs crash_dirs(const std::filesystem::path& root);
// The package file of a version ("1" or "2") below the root.
std::filesystem::path crash_package_file(const std::filesystem::path& root, std::string_view version);

// Writes both package files and the folder outside, and puts the PC in the
// state the operation starts from: nothing installed (install,
// big_install), version 1 (reinstall, remove, big_update, big_remove),
// versions 1 then 2 installed from their files (rollback), version 1 with
// the player's files (update); for a twin operation, the same with the
// twin package installed first.
korvex::Result<void, std::string> prepare_crash_pc(const std::filesystem::path& root, CrashOperation operation);

// The operation, as a player asks for it.
korvex::Result<content::MessageLines, std::string> run_crash_operation(const std::filesystem::path& root,
                                                                       CrashOperation operation);
// Settles what a cut-off operation left, as a reader that shows the
// packages does: a sentence told is the error.
korvex::Result<content::MessageLines, std::string> settle_crash_pc(const std::filesystem::path& root);
// Reviews version 1's package file (what an install or a reinstall
// installs), changing nothing: each item's placement as the line installing
// it would say ("addon hud: installed", "addon hud: {why}"), or, where the
// review has problems, the install's refusal (the problems joined) as the
// error.
korvex::Result<content::MessageLines, std::string> review_crash_install(const std::filesystem::path& root);

// The files of the package as installed that the player edits while the
// operation runs: those the operation sets aside, takes out or deletes
// (none for a fresh install).
std::vector<std::filesystem::path> edited_files(const std::filesystem::path& root, CrashOperation operation);

// The versions the package may be left at once the operation is cut off and
// settled: the one it started from or the one it goes to ("" for none).
std::vector<std::string> crash_versions(CrashOperation operation);

// The files of the version the operation goes to where the version it starts
// from has none: the names it adds, where the game may make a file of its
// own while the operation is cut off.
std::vector<std::filesystem::path> added_files(const std::filesystem::path& root, CrashOperation operation);

// The bytes a file of the version the operation goes to holds there; none
// for a name it doesn't write.
std::optional<std::string> version_bytes(const std::filesystem::path& root, CrashOperation operation,
                                         const std::filesystem::path& path);

// What the judging of a PC knows of what happened to it besides the
// operation: the player's writes meanwhile, bytes of someone else's put
// where Korvex works that must stay (found at their path or beside it,
// "{name}.yours…", once), whether settling may tell of the player's files it
// kept, and whether the package was removed after.
struct Judging {
  std::vector<PlayersEdit> edits;
  std::map<std::filesystem::path, std::string> theirs;
  bool may_tell = false;
  bool removed = false;
  // Judged as it stands, without settling first: what a settling (or an
  // operation) that said it was done left.
  bool as_it_stands = false;
  // Folders told to stay (empty ones the system wouldn't let go, and those
  // it couldn't look into): empty folders at or below them stay.
  std::vector<std::filesystem::path> kept_empty;
  // Of `theirs`, those put there more than once (the game making its file
  // again where settling had kept the one it made before beside it), with
  // how many times: each time is found once.
  std::map<std::filesystem::path, int> times_put;
};

// What is wrong with the PC, judged once what a cut-off operation left is
// settled as a reader that shows the packages does (a sentence it tells is
// a problem, but that of the player's files it kept when `may_tell`), or as
// it stands (`as_it_stands`):
// - installed.toml and the content folders agree: the package is listed at
//   one of the operation's versions (none once `removed`) with every item
//   and file of that version, each file there holding what is recorded (or,
//   for a file the player changed, what they made it), or it isn't listed;
//   every file in the content folders is recorded, or the player's;
// - no byte of the player's is lost: each file of theirs is where they put
//   it or kept beside it ("{name}.yours…"), once; each line they appended,
//   each file they saved anew, is at the end of (or is) such a file, once;
//   each file they made anew empty is there; bytes of someone else's too
//   (as many times as they were put there);
// - nothing of the operation's own is left: no temporary file, old copy,
//   journal, tally or folder left empty in the content folders, and beside
//   installed.toml nothing but the record, its lock, the kept copies and
//   the stamps;
// - the folder outside is as it was made;
// - in a twin operation, the twin package is listed as it was installed,
//   every file of it there holding what it wrote.
std::vector<std::string> crash_pc_problems(const std::filesystem::path& root, CrashOperation operation,
                                           const Judging& judging = {});

// Whether a sentence settling told is the one of the player's files it kept.
bool tells_kept(std::string_view said);

// What is wrong among Korvex's own files beside installed.toml once an
// operation went through after the cut: a temporary file of any write (the
// record's, the journal's, the stamps', a kept copy's) left there.
std::vector<std::string> own_leftovers(const std::filesystem::path& root);

}  // namespace korvex_content::testing
