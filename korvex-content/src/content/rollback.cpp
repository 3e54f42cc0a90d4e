// Rolling back to a kept version, pinning, and listing the kept copies.
#include "korvex/content/content/rollback.hpp"

#include <algorithm>

#include "content/install_internal.hpp"
#include "content/own_folders.hpp"
#include "content/settle.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/version.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using korvex_records::format;

namespace {
constexpr std::string_view KEPT_EXTENSION = ".korvex";

// The folder of a package's kept copies, reached from installed.toml's folder
// without following a link; none when there is none.
OwnFolder kept_folder(std::string_view package_id, const ContentDirs& dirs) {
  auto name = files::join_name(fs::path(), package_id);
  if (!name) return std::optional<files::ConfinedFolder>();
  auto packages = own_record_folder(dirs.record, false);
  if (!packages || !*packages) return packages;
  return own_folder(**packages, archive_dir(dirs).filename() / *name, false);
}

}  // namespace

std::optional<ArchivedVersion> next_package_in_dir(fs::directory_iterator& listing) {
  std::error_code error;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return std::nullopt;
    const fs::path path = listing->path();
    if (path.extension() != KEPT_EXTENSION) continue;
    if (listing->is_symlink(error) || error) continue;  // a kept copy is never a link
    auto package = read_package_files(path);
    if (!package) continue;
    listing.increment(error);
    if (error) listing = {};
    return ArchivedVersion{package->toml.package.version, path};
  }
  return std::nullopt;
}

std::vector<ArchivedVersion> archived_versions(std::string_view package_id, const ContentDirs& dirs) {
  std::vector<ArchivedVersion> kept;
  auto folder = files::join_name(archive_dir(dirs), package_id);
  if (!folder) return kept;
  if (auto opened = kept_folder(package_id, dirs); !opened || !*opened) return kept;
  std::error_code error;
  fs::directory_iterator listing(*folder, error);
  if (error) return kept;
  while (auto version = next_package_in_dir(listing)) kept.push_back(std::move(*version));
  std::stable_sort(kept.begin(), kept.end(), [](const ArchivedVersion& a, const ArchivedVersion& b) {
    return version_is_newer(b.version, a.version);
  });
  return kept;
}

std::optional<ArchivedVersion> rollback_choice(const std::vector<ArchivedVersion>& kept, std::string_view version) {
  for (auto copy = kept.rbegin(); copy != kept.rend(); ++copy) {
    if (version_is_newer(version, copy->version)) return *copy;
  }
  return std::nullopt;
}

namespace {

korvex::Result<MessageLines, std::string> rollback_locked(std::string_view package_id, const ContentDirs& dirs,
                                                          const BeforeChange& before_change) {
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  const Installed* installed = find_installed(*entries, package_id);
  if (!installed) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  const std::string version = installed->version;
  // A link where the kept copies belong is never followed.
  if (auto kept = kept_folder(package_id, dirs); !kept) return korvex::Err{own_place_error(kept.error())};

  const auto chosen = rollback_choice(archived_versions(package_id, dirs), version);
  if (!chosen) return korvex::Err{format(NO_OLDER_VERSION, package_id, version)};
  auto package = read_package_files(chosen->path);
  if (!package) return korvex::Err{std::move(package).error()};
  // A kept copy is put back as it stands, so what the maker has turned off
  // since it was kept must stop it here.
  if (auto blocked = feed_block_problems(*package, dirs.feed); !blocked.empty()) {
    return korvex::Err{problems_text(blocked)};
  }

  // Put back and pinned in one transaction.
  MessageLines lines;
  auto installed_again = reinstall_pinned(*package, files::path_text(chosen->path), dirs, lines, before_change);
  if (!installed_again) return korvex::Err{std::move(installed_again).error()};
  lines.push_back(format(ROLLED_BACK, version, chosen->version, chosen->version));
  return lines;
}

}  // namespace

korvex::Result<MessageLines, std::string> rollback(std::string_view package_id, const ContentDirs& dirs,
                                                   const BeforeChange& before_change) {
  if (auto acting = something_to_act_on(dirs, package_id); !acting) return korvex::Err{std::move(acting).error()};
  // The whole rollback holds the lock: what it reads first is what it changes.
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  return told_first(std::move(settled->told), rollback_locked(package_id, dirs, before_change));
}

korvex::Result<void, std::string> set_pinned(std::string_view package_id, bool pinned, const ContentDirs& dirs,
                                             MessageLines* told) {
  if (auto acting = something_to_act_on(dirs, package_id); !acting) return korvex::Err{std::move(acting).error()};
  auto settled = lock_and_settle(dirs);
  if (!settled) return korvex::Err{std::move(settled).error()};
  if (settled->told && told != nullptr) told->push_back(*settled->told);
  auto entries = read_installed_to_change(dirs.record);
  if (!entries) return korvex::Err{std::move(entries).error()};
  Installed* entry = find_installed(*entries, package_id);
  if (!entry) return korvex::Err{format(NO_INSTALLED_PACKAGE, package_id)};
  entry->pinned = pinned;
  return write_installed(*entries, dirs.record);
}

}  // namespace korvex_content::content
