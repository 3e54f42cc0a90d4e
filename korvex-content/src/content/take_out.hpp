// What taking an installed package's entry out of the record finds before
// anything changes (a removal, or an update replacing the version listed):
// which of its items go and which pass to a package that needs them, and what
// each recorded file of those that go is now (gone, unchanged, changed by the
// player), looked at without following links, stamps first and the files
// the stamps can't vouch for hashed over the cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "content/rooted_folders.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_content::content {

// Stamping, deleting and hashing are spread over the cores only for batches
// worth a thread each.
inline constexpr std::size_t FILES_PER_WORKER = 256;
inline constexpr std::size_t FOLDERS_PER_WORKER = 4;
inline constexpr std::size_t DIGEST_FILES_PER_WORKER = 64;

// The item folders of every kind, as an operation's journal lists them.
std::vector<std::filesystem::path> content_roots(const ContentDirs& dirs);

// Calls the test's hook before a change, when there is one.
void before(const BeforeChange& before_change);

// One recorded file a removal deletes unless it changed.
struct Recorded {
  const std::string* text;  // as installed.toml has it
  std::filesystem::path path;
  const korvex_platform::files::ConfinedFolder* folder = nullptr;  // the folder holding it; none when it is gone
  std::filesystem::path name;
  enum class State : std::uint8_t { gone, unchanged, changed, unknown } state = State::unknown;
  std::string digest;  // what it holds now, when it was read
  // Its stamp when it was looked at (before it was read), so that a change
  // made to it since is seen without reading it again.
  korvex_platform::files::FileStamp stamp;
};

// What taking an installed package's entry out finds before anything
// changes: each of its items going (or, in an update, put back by the new
// version) or passing to a package that needs it, and what each recorded
// file of those not passing on is now.
struct TakingOut {
  struct Owned {
    std::string text;
    ItemRef item;
    Installed* needer = nullptr;     // the package it passes to; none when it goes or is put back
    std::vector<std::size_t> files;  // into `recorded`
  };
  std::vector<Owned> owned;
  std::vector<Recorded> recorded;
  std::vector<bool> looked_at;  // by `recorded`: the file of an item not passing on
};

// Takes `removed` apart against the entries left (`others`): an item that one
// of them needs passes to the first that does (its items and files copied
// into it), unless `renewed` holds its text; then every recorded file of the
// other items is looked at, the folders walked without links from `folders`,
// each file's stamp compared with the one its install kept, and the files the
// stamps can't vouch for read and hashed over the cores. A file gone, below
// what is now a file, or whose name holds a folder or anything but a plain
// file is gone (no longer the package's). A link, or a file that can't be
// read, is the error.
korvex::Result<TakingOut, std::string> take_out(const ContentDirs& dirs, const Installed& removed,
                                                std::vector<Installed>& others,
                                                const std::set<std::string, std::less<>>& renewed,
                                                RootedFolders& folders);

}  // namespace korvex_content::content
