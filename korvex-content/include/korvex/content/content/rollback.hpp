// Rolling an installed package back to an older version kept in the archive
// folder, and pinning packages. A rollback reinstalls the newest kept version
// older than the installed one and pins the package; the feed the maker
// signed is asked first, so a version it turned off is never put back.
//
//   auto lines = content::rollback("castle", dirs);   // "... rolled back from 2.0 to 1.2, and kept at 1.2"
//   auto pinned = content::set_pinned("castle", true, dirs);
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view NO_OLDER_VERSION = "no version of `{}` older than {} was kept on this PC";
// A rollback that found no kept copy older than the installed version while
// one it couldn't read stands there (it may hold one): the copy's path, the
// system's reason, the package id and the installed version.
inline constexpr std::string_view KEPT_COPY_UNREAD =
    "the kept copy {} couldn't be read ({}), and no other version of `{}` older than {} was kept on this PC";
inline constexpr std::string_view ROLLED_BACK = "rolled back from {} to {}, and kept at {}";

// One kept copy: the version its package.toml names, and its file.
struct ArchivedVersion {
  std::string version;
  std::filesystem::path path;
  bool operator==(const ArchivedVersion&) const = default;
};

// Reinstalls the newest kept version older than the installed one and pins
// it (the removal of the installed version, then the install of the kept one
// pinned, each a transaction of its own). A chosen version the feed turned
// off (the package or one of its routers) is refused with the review's
// sentences, before anything changes; so is a link where the archive folder
// or the package's folder in it belongs ("{path}: it is a link or a
// junction, which Korvex never follows"). With no readable kept copy older
// than the installed version, a kept copy that couldn't be read is told
// (KEPT_COPY_UNREAD, the first the folder lists), else NO_OLDER_VERSION.
korvex::Result<MessageLines, std::string> rollback(std::string_view package_id, const ContentDirs& dirs,
                                                   const BeforeChange& before_change = {});

// Sets the `pinned` flag of the first entry with that id. The sentence of a
// journal set aside on the way (install.hpp) goes to `told` when given.
korvex::Result<void, std::string> set_pinned(std::string_view package_id, bool pinned, const ContentDirs& dirs,
                                             MessageLines* told = nullptr);

// A kept copy whose file couldn't be read (as against one that reads and
// isn't a package): its path and the system's reason.
struct UnreadKeptCopy {
  std::filesystem::path path;
  std::string why;
  bool operator==(const UnreadKeptCopy&) const = default;
};

// The kept copies of a package, oldest version first (equal versions in the
// order the folder lists them); files that aren't "*.korvex" (exactly) or
// don't read as packages are passed over, and so are links: none when a link
// stands where the archive folder or the package's folder in it belongs.
// Those whose file couldn't be read are passed over too, and go to `unread`
// when given.
std::vector<ArchivedVersion> archived_versions(std::string_view package_id, const ContentDirs& dirs,
                                               std::vector<UnreadKeptCopy>* unread = nullptr);

// The next kept copy of a folder listing (links passed over), none at its
// end; a file that couldn't be read goes to `unread` when given.
std::optional<ArchivedVersion> next_package_in_dir(std::filesystem::directory_iterator& listing,
                                                   std::vector<UnreadKeptCopy>* unread = nullptr);

// The newest kept version older than `version`, none when there is none.
std::optional<ArchivedVersion> rollback_choice(const std::vector<ArchivedVersion>& kept, std::string_view version);

}  // namespace korvex_content::content
