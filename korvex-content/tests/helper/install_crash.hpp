// The installs, removals and roll-backs the crash test breaks off, shared by
// the test and the helper program that runs one and dies half-way: a PC of
// content folders below a root (with a folder outside them that nothing may
// touch), two versions of a package of every item kind written as files
// (with a file the same in both and one in each version only), and
// each operation from the state it starts in (for an update over the
// player's changes, files of version 1 the player changed and one they
// added).
//
//   prepare_crash_pc(root, CrashOperation::rollback);   // v1 and v2 installed from files, v2 last
//   auto done = run_crash_operation(root, CrashOperation::rollback, before_change);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/result.hpp"

namespace korvex_content::testing {

enum class CrashOperation {
  install,
  reinstall,
  remove,
  rollback,
  update_changed,
  // The same with a package of many files (BIG_FILES of version 1, a tenth of
  // them gone in version 2 and new ones added), for kills at any moment.
  big_install,
  big_update,
  big_remove,
};

inline constexpr std::size_t BIG_FILES = 1500;

inline constexpr std::string_view CRASH_PACKAGE = "yard";

std::string_view crash_operation_word(CrashOperation operation);
std::optional<CrashOperation> crash_operation_of(std::string_view word);

content::ContentDirs crash_dirs(const std::filesystem::path& root);
// The package file of a version ("1" or "2") below the root.
std::filesystem::path crash_package_file(const std::filesystem::path& root, std::string_view version);

// Writes both package files and the folder outside, and puts the PC in the
// state the operation starts from: nothing installed (install, big_install),
// version 1 (reinstall, remove, big_update, big_remove), versions 1 then 2
// installed from their files (rollback), version 1 with the player's files
// (update_changed).
korvex::Result<void, std::string> prepare_crash_pc(const std::filesystem::path& root, CrashOperation operation);

// The operation: version 1 installed, version 2 installed over version 1
// (reinstall, update_changed, big_update), the package removed, or rolled
// back to version 1.
korvex::Result<content::MessageLines, std::string> run_crash_operation(const std::filesystem::path& root,
                                                                       CrashOperation operation,
                                                                       const content::BeforeChange& before_change = {});

// What is wrong with the PC: installed.toml and the content folders must
// agree (every recorded file there with its digest, every file there
// recorded, a version listed with every file it has, no folder left empty),
// no journal or temporary file may be left, and the folder outside must be
// as it was made. The player's files of the operation's PC
// are neither: each must hold their bytes, where they put it or beside it
// under a name an update keeps it as, once. What a cut-off operation left is
// settled first, as a reader that shows the packages does, and must be
// trusted.
std::vector<std::string> crash_pc_problems(const std::filesystem::path& root, CrashOperation operation);

}  // namespace korvex_content::testing
